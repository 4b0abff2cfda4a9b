// Crops and resizes of FaceMaskImages. Those that allocate their destination overwrite its record, which needs
// freeMaskImage afterwards, also on failure. An image or a result without pixels gives kBadValue.
#pragma once

#include <cstdint>

#include "facemask/core/image.h"

namespace zelvorin::facemask {

// Cuts a rectangle, which must lie inside the source, out of a one-plane image; for kPacked422 its sides first move
// left onto even columns. Other formats succeed with nothing done.
MaskStatus cropMaskImage(MemHandle mem, const FaceMaskImage* source, const ImageRect* rect, FaceMaskImage* destination);

// Cuts a rectangle out and shrinks it by `scale`, at least 1, into a new image of the same format. Only kBgr is
// interpolated. Unknown formats succeed with nothing done.
MaskStatus cropScaleMaskImage(MemHandle mem, const FaceMaskImage* source, const ImageRect* rect,
                              FaceMaskImage* destination, float scale);

// Resizes into an allocated image of the same format.
MaskStatus resizeMaskImageNearest(MemHandle mem, const FaceMaskImage* source, FaceMaskImage* destination);
MaskStatus resizePacked422Nearest(const FaceMaskImage* source, FaceMaskImage* destination);
MaskStatus resizePacked24Nearest(const FaceMaskImage* source, FaceMaskImage* destination);

// Shrinks a kBgr image. Other formats, and a destination larger than the source, succeed with nothing done.
MaskStatus resizeBgrBilinear(const FaceMaskImage* source, FaceMaskImage* destination);

// Takes every factorX-th column and factorY-th row of a planar image, or nothing when the source is too small to fill
// the destination. The one-plane formats are resized to the destination instead.
MaskStatus decimateMaskImage(MemHandle mem, const FaceMaskImage* source, FaceMaskImage* destination, int factorX,
                             int factorY);

// Takes every factor-th pixel and row of a kBgr image into a new one.
MaskStatus decimateBgr(MemHandle mem, int64_t factor, const FaceMaskImage* source, FaceMaskImage* destination);

}  // namespace zelvorin::facemask
