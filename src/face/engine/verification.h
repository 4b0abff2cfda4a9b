// Confirms a face, and refines its box, by scanning a small region around it with the rectangle cascades.
#pragma once

#include "face/engine/context.h"

namespace zelvorin::face {

// Tries the poses in turn on a slot whose code is its orientation and whose box lies in the current image. A confirmed
// slot gets the refined box and its faceCode.
bool verifyFaceRect(FaceEngineContext& context, FaceSlot& slot);

// Checks the faces that a search has admitted but not verified, on the frame image, and empties the slots that fail.
void verifyFaceRectNearest(FaceSlotTable& table, FaceEngineContext& context);

// Where the region image lies in the frame.
struct RegionPlace {
  FacePoint centre;
  float scale = 1;  // frame pixels per region pixel
};

// Scans the region's integrals until two similar hits appear, and then writes their average to `refined`.
bool rescanRoi(FaceEngineContext& context, RectCascade& cascade, int pose, RegionPlace place, FaceRect& refined);

// True when the newest hit merged with an earlier one. Otherwise it starts a group of its own.
bool mergeRoiHit(const HitList& hits, FaceEngineContext& context, RoiHit& merged);

}  // namespace zelvorin::face
