/*
 * Names the sampling methods a caller passes to functions such as remap.
 */
#pragma once

namespace zelvorin::qel {

enum Interpolation : int { INTER_NEAREST = 0, INTER_LINEAR = 1, INTER_AREA = 2 };

}  // namespace zelvorin::qel
