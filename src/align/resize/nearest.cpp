/*
 * Picks samples with 16-bit fixed-point steps; each band writes only its own destination rows and
 * reads none of another's.
 */
#include "align/resize/nearest.h"

#include <algorithm>
#include <cstdint>

#include "runtime/bands.h"
#include "runtime/numeric.h"

namespace zelvorin::align {
namespace {

constexpr int kFractionBits = 16;

// One unit too long, so that whole ratios never fall just short of a sample. A large enlargement overshoots by it.
int64_t stepBetween(int srcLength, int dstLength) { return (int64_t{srcLength} << kFractionBits) / dstLength + 1; }

void resizeNearestBand(Plane<const uint8_t> src, Plane<uint8_t> dst, RowRange band) {
  // Enlarging 2 columns to 6 gives a step of 21846, so column 3 reads sample 65538 >> 16 = 1,
  // where 21845 would give 0.
  const int64_t stepX = stepBetween(src.width, dst.width);
  const int64_t stepY = stepBetween(src.height, dst.height);
  // Columns from this count on would step past the last sample, so they repeat it.
  const int64_t columnsInside = divideRoundingUp(int64_t{src.width} << kFractionBits, stepX);
  const int inside = static_cast<int>(std::min<int64_t>(columnsInside, dst.width));

  // With equal widths the step is 65537, which maps x to itself only below 65536.
  const bool sameColumns = src.width == dst.width && dst.width <= 1 << kFractionBits;

  // Null at the start of a band, so that its first row never copies the row above, which belongs
  // to another band.
  const uint8_t* previous = nullptr;
  for (int y = band.begin; y < band.end; ++y) {
    const uint8_t* in = src.row(clampIndex(saturate<int>(y * stepY >> kFractionBits), src.height));
    uint8_t* out = dst.row(y);
    if (sameColumns || in == previous) {
      std::copy_n(sameColumns ? in : dst.row(y - 1), dst.width, out);
      continue;
    }
#pragma GCC unroll 4
    for (int x = 0; x < inside; ++x) out[x] = in[x * stepX >> kFractionBits];
    std::fill(out + inside, out + dst.width, in[src.width - 1]);
    previous = in;
  }
}

}  // namespace

void resizeNearestParallel(const PlanarImage& src, const ImageRect* srcRect, const PlanarImage& dst) {
  const ImageRect area = srcRect != nullptr ? clipTo(*srcRect, src.bounds()) : src.bounds();
  if (area.empty() || dst.bounds().empty()) return;
  runBands({0, dst.height}, [&](RowRange band) { resizeNearestBand(src.luma().crop(area), dst.luma(), band); });
}

}  // namespace zelvorin::align
