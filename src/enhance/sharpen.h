// The final sharpening of a fused frame.
//
// Both entries write the luma of `dst`, which may be `src`. The four outermost rows and columns keep their values.
// They answer kBadArgument for a null or empty image or different sizes, or kOutOfMemory, and have then written
// nothing. Neither reads `params`.
#pragma once

#include "enhance/filter_params.h"
#include "runtime/planar_image.h"

namespace zelvorin::enhance {

// Adds detail that is measured on a blurred copy, which keeps noise out of it, and holds each pixel within 3 levels
// of the range of its 5 x 5 neighbourhood, which keeps halos off edges. The other planes are copied.
// kUnsupported for a format that initPlanarImage lacks.
Status sharpenLumaYuv(MemHandle mem, const PlanarImage* src, const FilterParams* params, const PlanarImage* dst);

// The edge-directed filter on the luma itself, without the blur and the limits. It takes plane 0 of any format as
// the luma, and copies the chroma of NV12 and NV21 only.
Status sharpenLumaYuvDirect(MemHandle mem, const PlanarImage* src, const FilterParams* params, const PlanarImage* dst);

}  // namespace zelvorin::enhance
