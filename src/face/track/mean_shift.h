// Follows a face by moving its box towards the centre of the colours that are typical of it.
#pragma once

#include <cstdint>

#include "face/engine/context.h"

namespace zelvorin::face {

// Columns and rows count from 1 at the box's corner.
struct Moments {
  int64_t m00 = 0;
  int64_t m10 = 0;
  int64_t m01 = 0;
};

Moments windowMoments(Plane<const uint8_t> weightImage, const ImageRect& box);

// Moves `box` on the tracking planes by half its width at most, but not by a single pixel. False when the colours at
// the new place are no longer the model's.
bool meanShiftStep(FaceSlotTable& table, FaceRect& box, const FaceModel& model, const FaceEngineContext& context,
                   int slot);

// meanShiftStep from the slot's box. `followed` is written when the face is still there.
bool trackObject(FaceSlotTable& table, const FaceEngineContext& context, int slot, const FaceModel& model,
                 FaceRect& followed);

}  // namespace zelvorin::face
