// Thresholds a difference map, more tightly where the neighbourhood agrees and at edges in depth.
#pragma once

#include "fusion/masks/mask.h"

namespace zelvorin::fusion {

// The planes have one size.
struct DiffPlanes {
  ConstMask difference;
  ConstMask agreement;
  ConstMask contrast;       // not 0 at edges in depth
  ConstMask flowVariation;  // read by diffPlanePassB only
};

// The threshold of a pixel is 3825 / (agreement + 1), kept within these bounds, of which `low` is at least 1.
struct ThresholdBounds {
  int low = 0;
  int high = 0;
};

enum class DiffPassMode {
  kAdaptive = 0,
  kPlain = 1,  // either pass then is pass A, and `large` is set from a difference of 20 on
};

// Both passes write `out` only where the difference reaches the pixel's threshold, and `large`, which may be empty,
// only where they set it. They return whether more than 1% of the pixels off the depth edges reached their threshold.

// Sets `out`.
bool diffPlanePassA(const DiffPlanes& planes, ThresholdBounds bounds, Mask out,
                    DiffPassMode mode = DiffPassMode::kAdaptive, Mask large = {});

// Has tighter thresholds, and grades `out` by how far they are exceeded. Sets `large` where the difference reaches the
// middle of the bounds.
bool diffPlanePassB(const DiffPlanes& planes, ThresholdBounds bounds, Mask out,
                    DiffPassMode mode = DiffPassMode::kAdaptive, Mask large = {});

}  // namespace zelvorin::fusion
