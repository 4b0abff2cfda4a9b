// Reduces a cut mask to the face and the pieces that belong with it.
#pragma once

#include <cstdint>

#include "facemask/core/face_list.h"
#include "facemask/core/matrix.h"

namespace zelvorin::facemask {

// Which pieces stay beside the main component. Under any other value not even that stays, unless there are landmarks.
enum class PieceSelection {
  kMainOnly = 0,
  kBelowMain = 1,   // those just below it and near its axis: the chin or the neck
  kWithinFace = 2,  // those between the face's sides that do not lie far above it
};

// Turns a rectangle and a point, either of which may be null, by the quarter turns that stand a face of this roll
// upright in a crop of this size.
void orientRectAndPoint(int64_t roll, int width, int height, InclusiveRect* rect, Point* point);

// Cuts thin strokes, finds the component that covers the face best, and removes the others unless the selection keeps
// them or they lie among the landmarks. Last it clears border pixels that have no support from inside.
MaskStatus refineFaceMask(MemHandle mem, const MaskMatrix* mask, PieceSelection selection, LandmarkSet set,
                          const FaceCropInfo* face);

}  // namespace zelvorin::facemask
