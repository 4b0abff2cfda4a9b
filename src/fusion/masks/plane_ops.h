// Small in-place operations on masks: masking, thresholds and neighbourhood votes.
#pragma once

#include "fusion/masks/mask.h"

namespace zelvorin::fusion {

// Clears `mask` wherever `other` is not 0.
void clearMaskWhere(Mask mask, ConstMask other);

enum class Bound {
  kAtLeast = 1,  // the threshold and above
  kAtMost = 2,   // from 1 up to the threshold
};

// Inside the rectangle, sets the pixels that lie within the bound and clears the others.
void boundedPlaneOp(Mask plane, int threshold, Bound bound, const ImageRect* rect = nullptr);

// The votes ask the 8 pixels at distance `radius` along the axes and diagonals. They run in raster order on the plane
// as changed so far, and leave a border of `radius` pixels alone.

// A clear pixel with no clear neighbour becomes undecided.
void markEnclosedPixels(Mask plane, int radius);
// A pixel of at most `maxValue` with at least `minCount` neighbours that are not clear becomes set.
void growByRingVotes(Mask plane, int radius, int maxValue, int minCount);
// A pixel of at most `maxValue` with at least `minCount` neighbours below 2 becomes clear.
void pruneByRingVotes(Mask plane, int radius, int maxValue, int minCount);

}  // namespace zelvorin::fusion
