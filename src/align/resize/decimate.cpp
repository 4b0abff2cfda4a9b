/*
 * Shrinks images by a whole factor, turning each square block of source pixels into one output
 * pixel. A kernel is chosen from the formats and the factor, and a block grid ties the source area
 * to the part of the destination it fills. The parallel form cuts the area into bands and runs the
 * plain form on each with a matching slice of the destination. The mask reducer is separate and
 * has fixed 3 by 3 blocks and its own rule for mixed ones.
 */
#include "align/resize/decimate.h"

#include <algorithm>

#include "align/resize/decimate_kernels.h"
#include "runtime/bands.h"
#include "runtime/numeric.h"

namespace zelvorin::align {
namespace {

ImageRect clipToSource(const InclusiveRect* rect, const PlanarImage& src) {
  return rect != nullptr ? clipInclusive(*rect, src.bounds()) : src.bounds();
}

// The whole blocks of `area` that `dst` has room for.
BlockGrid blocksOf(const ImageRect& area, const PlanarImage& dst, int factor) {
  // The divisions drop partial blocks, and the destination's size caps the rest: an area 100 wide
  // at factor 3 holds 33 blocks, of which a destination 32 wide gets 32.
  return {area.left, area.top, std::min(area.width() / factor, dst.width), std::min(area.height() / factor, dst.height),
          factor};
}

ImageRect trimmed(const ImageRect& area, int factor) {
  return {area.left, area.top, area.left + trimmedLength(area.width(), factor),
          area.top + trimmedLength(area.height(), factor)};
}

void decimateLuma(const PlanarImage& src, const PlanarImage& dst, const BlockGrid& grid) {
  decimateGray(src.luma().crop(grid.sourceRect()), dst.luma().crop(grid.outputRect()), grid.factor);
}

using Kernel = void (*)(const PlanarImage& src, const PlanarImage& dst, const BlockGrid& grid);

// Null when there is none.
Kernel chooseKernel(const PlanarImage& src, const PlanarImage& dst, int factor) {
  // A gray destination needs just luma, so the source's format counts only when the output is
  // YUV444P.
  switch (dst.format == ZQ_COLOR_FMT_GRAY ? dst.format : src.format) {
    case ZQ_COLOR_FMT_GRAY: return factor <= kMaxPlanarDecimation ? decimateLuma : nullptr;
    case ZQ_COLOR_FMT_YUV444P: return factor <= kMaxPlanarDecimation ? decimateYuv444p : nullptr;
    case ZQ_COLOR_FMT_NV12: return decimateNv12ToYuv444p;
    case ZQ_COLOR_FMT_NV21: return decimateNv21ToYuv444p;
    default: return nullptr;
  }
}

// Those of `rows` that the gray or YUV444P image has, as an image.
PlanarImage rowsOf(const PlanarImage& image, RowRange rows) {
  // Rows past the end give an image of height 0 with its plane pointers unmoved. The result shares
  // its pixels with `image`.
  const int first = std::min(rows.begin, image.height);
  PlanarImage part = image;
  part.height = std::min(rows.end, image.height) - first;
  const int planes = image.format == ZQ_COLOR_FMT_YUV444P ? 3 : 1;
  for (int plane = 0; plane < planes && part.height > 0; ++plane) {
    // Widened before the product, which could overflow an int in a large image.
    part.plane[plane] += ptrdiff_t{first} * image.pitch[plane];
  }
  return part;
}

// Every band but the last holds whole pairs of blocks, so the trim takes nothing from between the bands.
Status decimateThreadMain(const PlanarImage& src, const PlanarImage& dst, const ImageRect& area, int factor, int band) {
  const int bandHeight = trimmedLength((area.height() - 1) / kBandCount, factor);
  const int begin = band * bandHeight;
  // The last band takes what the division and the trim left over. An area of at most kBandCount
  // rows makes bandHeight 0, so the other bands are empty and the last does all the work.
  const int end = band == kBandCount - 1 ? area.height() : begin + bandHeight;
  const InclusiveRect rect = toInclusive({area.left, area.top + begin, area.right, area.top + end});
  // Each band starts on a multiple of the factor, so this division is exact and the slices neither
  // overlap nor leave gaps.
  const PlanarImage bandDst = rowsOf(dst, {begin / factor, end / factor});
  return decimateByFactor(&src, &bandDst, &rect, factor);
}

uint8_t reduceMaskBlock(const uint8_t* above, const uint8_t* middle, const uint8_t* below) {
  constexpr uint8_t kUndecided = 128;
  uint8_t lowest = 255;
  uint8_t highest = 0;
  for (int x = 0; x < 3; ++x) {
    lowest = std::min(std::min(lowest, above[x]), std::min(middle[x], below[x]));
    highest = std::max(std::max(highest, above[x]), std::max(middle[x], below[x]));
  }
  // A block without zeros yields its largest value. One with a zero yields 128 if it also holds a
  // 255, and 0 otherwise: eight 255s and a 128 give 255, eight 0s and a 255 give 128, and a mix of
  // 0 and 128 gives 0.
  if (lowest > 0) return highest;
  return highest == 255 ? kUndecided : 0;
}

}  // namespace

Status decimateByFactor(const PlanarImage* src, const PlanarImage* dst, const InclusiveRect* rect, int factor) {
  if (src == nullptr || dst == nullptr || factor < 1) return Status::kBadArgument;
  if (dst->format != ZQ_COLOR_FMT_GRAY && dst->format != ZQ_COLOR_FMT_YUV444P) return Status::kBadArgument;
  const Kernel kernel = chooseKernel(*src, *dst, factor);
  if (kernel == nullptr) return Status::kUnsupported;

  // Without a pattern only the rectangle's corner counts, and the destination's size says how far to go.
  const bool hasPattern = factor <= kMaxPatternFactor;
  const ImageRect area = clipToSource(rect, *src);
  const ImageRect blocks = hasPattern ? trimmed(area, factor) : ImageRect{area.left, area.top, src->width, src->height};
  const BlockGrid grid = blocksOf(blocks, *dst, factor);
  // An area too small for one block writes nothing and is no error in itself.
  if (!grid.outputRect().empty()) kernel(*src, *dst, grid);
  return hasPattern ? Status::kOk : Status::kUnsupported;
}

Status decimateParallel(const PlanarImage& src, const PlanarImage& dst, const InclusiveRect* rect, int factor) {
  // Has to come before the bands, which divide by the factor.
  if (factor < 1) return Status::kBadArgument;
  const ImageRect area = clipToSource(rect, src);
  return tryJobs(kBandCount, [&](int band) { return decimateThreadMain(src, dst, area, factor, band); });
}

void maskReduce3x3(const PlanarImage& mask, const PlanarImage& dst, const InclusiveRect& rect) {
  ImageRect area = clipToSource(&rect, mask);
  // Rounds the height up so that a partial last row of blocks is filled from the mask rows below
  // the rectangle, as far as they exist. Ten rows from the top become 12 and give 4 block rows,
  // but 3 if the mask has only 11. The width is not extended, so 10 columns give 3 blocks.
  area.bottom = std::min(area.top + alignUp(area.height(), 3), mask.height);
  const BlockGrid grid = blocksOf(area, dst, 3);
  const Plane<const uint8_t> blocks = mask.luma().crop(grid.sourceRect());
  for (int y = 0; y < grid.rows; ++y) {
    const uint8_t* above = blocks.row(3 * y);
    const uint8_t* middle = blocks.row(3 * y + 1);
    const uint8_t* below = blocks.row(3 * y + 2);
    uint8_t* __restrict out = dst.luma().row(y);
    for (int x = 0; x < grid.columns; ++x) out[x] = reduceMaskBlock(above + 3 * x, middle + 3 * x, below + 3 * x);
  }
}

}  // namespace zelvorin::align
