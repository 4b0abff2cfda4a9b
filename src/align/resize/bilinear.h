// Resizers that work from the four source pixels around each position, on four bands.
//
// A rectangle is first clipped to the source, in the caller's record; a null one is the whole source. The images have
// one layout, except that a gray `dst` takes the luma of any planar source. Nothing is written on failure:
// kBadArgument for an empty rectangle or different layouts, kUnsupported for the format, or kOutOfMemory.
#pragma once

#include "runtime/planar_image.h"

namespace zelvorin::align {

// A rectangle with fractional edges; right and bottom lie just outside it.
struct CropRect {
  float left = 0;
  float top = 0;
  float right = 0;
  float bottom = 0;
};

// Maps pixel centres onto pixel centres. Takes gray, YUV444P, NV12, NV21, NV16, I420 and YUYV images; subsampled
// chroma comes from the nearest sample. A rectangle of the destination's size is copied.
Status resizeBilinearRect(MemHandle mem, const PlanarImage& src, const PlanarImage& dst, ImageRect* rect = nullptr);

// Like resizeBilinearRect, but maps corner pixels onto corner pixels and never just copies.
Status resizeBilinearCrop(MemHandle mem, const PlanarImage& src, const PlanarImage& dst, CropRect* rect = nullptr);

// Resizes a gray mask, corners onto corners. Each pixel is the largest of its four, so thin lines survive.
Status scaleWithWorkers(MemHandle mem, const PlanarImage& src, const PlanarImage& dst, ImageRect* rect = nullptr);

}  // namespace zelvorin::align
