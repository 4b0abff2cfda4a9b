// Raises the local contrast of the luma by a gain looked up from each pixel's difference to its smoothed surroundings.
// Differences of a level or two, mostly noise, get almost none, and the amount added stays near the cap.
//
// The images are taken as NV12 or NV21 whatever their format code; the chroma is copied. kBadArgument for a null
// argument or a destination that does not fit, kOutOfMemory, and then nothing is written.
#pragma once

#include "enhance/filter_params.h"
#include "runtime/planar_image.h"

namespace zelvorin::enhance {

// Works on the half-size band of a wavelet transform. A null `dst` means in place. Both sides must be at least 6; the
// last column or row of an odd side is copied.
Status enhanceLumaDetail(MemHandle mem, const PlanarImage* src, const FilterParams* params, const PlanarImage* dst);

// Works at full size against a median, with the milder second gain where the image is already textured. Both sides
// must be at least 3. It allocates from the heap whatever `mem` is.
Status enhanceLumaDetailBoxStats(MemHandle mem, const PlanarImage* src, const FilterParams* params,
                                 const PlanarImage* dst);

}  // namespace zelvorin::enhance
