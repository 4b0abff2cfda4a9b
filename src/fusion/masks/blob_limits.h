#pragma once

#include "fusion/masks/mask.h"
#include "runtime/memory.h"

namespace zelvorin::fusion {

// Caps each set region of `mask` in which more than `shareThreshold` of the pixels disagree in `detailDiffHalf`, a
// detail-difference map of half the mask's size. When those regions make up most of the set area, the others get their
// mean cap too. The last two rows are left alone. `disagreeingRegions`, unless null, receives the number of the former.
Status checkBlobLimits(MemHandle mem, Mask mask, ConstMask detailDiffHalf, float shareThreshold,
                       int* disagreeingRegions = nullptr);

}  // namespace zelvorin::fusion
