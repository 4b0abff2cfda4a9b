// Copies between images of one format. A null rectangle is the whole image. A null image, different formats, or
// rectangles that differ in size or leave their images give kBadArgument, and then nothing is written.
#pragma once

#include "runtime/planar_image.h"

namespace zelvorin::inline runtime {

// Copies a whole image, never its padding. The sizes must be equal, but for two cases in which the columns that both
// have are copied: NV12 or NV21 of equal heights and pitches, and a gray `dst` of no larger pitch or height than `src`.
Status copyPlanarImage(const PlanarImage* dst, const PlanarImage* src);

// Copies a rectangle plane by plane, byte for byte.
Status copyPlanarImageRect(const PlanarImage* dst, const ImageRect* dstRect, const PlanarImage* src,
                           const ImageRect* srcRect);

// Like copyPlanarImageRect, but every chroma byte stays U or V even when the two left edges differ in parity.
Status copyPlanarImageRegion(const PlanarImage* dst, const ImageRect* dstRect, const PlanarImage* src,
                             const ImageRect* srcRect);

// Copies the luma inside `outer` but outside `inner`, both clipped to the images. The rows above and below `inner`
// are copied whole, whatever the columns of `outer`. A null `inner` is empty and lies at the centre.
Status copyPlanarImageOutsideRect(const PlanarImage* dst, const PlanarImage* src, const ImageRect* inner,
                                  const ImageRect* outer);

}  // namespace zelvorin::inline runtime
