// Settles the undecided pixels of a rough mask by a minimum cut. The set pixels are the source and the clear ones the
// sink, and the boundary between them is cheapest where the two images differ most.
#pragma once

#include "fusion/masks/mask.h"
#include "runtime/memory.h"

namespace zelvorin::fusion {

// All planes have one size. `out` becomes clear on the sink's side and in a border of 2 pixels, and set elsewhere. It
// is not written when memory runs out.
Status graphCutSeamMask(MemHandle mem, Plane<const uint8_t> a, Plane<const uint8_t> b, ConstMask sourceMask,
                        ConstMask sinkMask, Mask out);

// Cuts at 1 / factor of the size. The reduced size is trimmed to a multiple of 2 * factor, and the result is stretched
// from there over all of `out`, which may be `rough` itself.
Status graphCutSeamMaskScaled(MemHandle mem, Plane<uint8_t> a, Plane<uint8_t> b, Mask rough, Mask out, int factor);

}  // namespace zelvorin::fusion
