// The YUV layouts that the filters know: gray, 0x501 and 0x503 (packed), 0x601 and 0x603 (planar) and 0x801 to 0x804
// (two planes). They are not quite the runtime's, which has more, and lacks 0x804.
#pragma once

#include "runtime/format_layout.h"
#include "runtime/planar_image.h"

namespace zelvorin::enhance {

constexpr uint32_t kFormatUyvy = 0x503;
constexpr uint32_t kFormatI422 = 0x603;  // three planes, chroma of half width
constexpr uint32_t kFormatNv61 = 0x804;  // ZQ_COLOR_FMT_NV16 with V first

// No planes for a format that the filters do not know.
FormatLayout filterLayoutOf(uint32_t format);

// Fills the caller's record with planes in one uninitialised block, rounding the size down to even numbers.
Status initPlanarImage(MemHandle mem, int width, int height, uint32_t format, PlanarImage* image);
// Frees that block and clears plane 0.
void releasePlanarImage(MemHandle mem, PlanarImage* image);

// Copies the planes after the first that both images have in the same shape.
void copyChroma(const PlanarImage& src, const PlanarImage& dst);

// Exchanges U and V in the chroma plane of a two-plane image. Other images are left alone.
void swapUvBytes(const PlanarImage* image);

// Copies `src` into `dst`, of the same size. Besides equal formats it serves NV12 and NV21 either way, NV16 and NV61
// either way, and I422 or NV16 to NV12, NV21 or YUYV. kBadArgument for any other pair, kUnsupported for equal formats
// that are gray or unknown.
Status convertYuvLayout(const PlanarImage* dst, const PlanarImage* src);

}  // namespace zelvorin::enhance
