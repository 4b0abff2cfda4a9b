#include "enhance/sharpen/edge_filter.h"

#include <algorithm>
#include <cmath>

#include "enhance/band_scratch.h"
#include "enhance/sharpen/split_merge.h"
#include "runtime/numeric.h"
#include "runtime/wide_vectors.h"

namespace zelvorin::enhance {
namespace {

using Window = RowWindow<kEdgeRadius>;

// One side of the high-pass sums to -53, so this turns a strength into a Q15 factor on its response.
constexpr float kQ15Over53 = 618.26416015625f;

// In this form, unlike with std::max and std::min, the compiler finds the shortest vector code.
uint8_t absoluteDifference(uint8_t a, uint8_t b) {
  const uint8_t larger = a > b ? a : b;
  const uint8_t smaller = a < b ? a : b;
  return static_cast<uint8_t>(larger - smaller);
}

// The samples of one row at offsets -4 to 4, in the shape of the rows around a row: one kernel serves both directions.
Window columnsAround(const uint8_t* row) {
  return rowsAround<kEdgeRadius>(0, [row](int offset) { return row + offset; });
}

Window movedRight(Window window, int columns) {
  for (const uint8_t*& row : window) row += columns;
  return window;
}

// Adds the high-pass of the smoothed samples to the centre, within the range of every other raw sample. All values
// fit 16 bits, which doubles the lanes of a vector.
void unsharp(const Window s, const Window raw, int16_t gainQ15, uint8_t* __restrict out, int count) {
  for (int x = 0; x < count; ++x) {
    const auto response = static_cast<int16_t>(106 * s[4][x] - 26 * (s[3][x] + s[5][x]) - 18 * (s[2][x] + s[6][x]) -
                                               8 * (s[1][x] + s[7][x]) - (s[0][x] + s[8][x]));
    const auto boost = static_cast<int16_t>((((response * gainQ15) >> 14) + 1) >> 1);
    const uint8_t centre = raw[4][x];
    const uint8_t low = std::min(std::min(std::min(raw[0][x], raw[2][x]), std::min(raw[6][x], raw[8][x])), centre);
    const uint8_t high = std::max(std::max(std::max(raw[0][x], raw[2][x]), std::max(raw[6][x], raw[8][x])), centre);
    const auto sharpened = static_cast<int16_t>(centre + boost);
    out[x] = static_cast<uint8_t>(std::max<int16_t>(std::min<int16_t>(sharpened, high), low));
  }
}

struct BlendRows {
  const uint8_t *left, *right, *above, *below;  // smoothed neighbours
  const uint8_t *centre, *horizontal, *vertical;
};

void blendByGradient(const BlendRows in, uint8_t flatThreshold, uint8_t* __restrict out, int count) {
  for (int x = 0; x < count; ++x) {
    const uint8_t alongRow = absoluteDifference(in.left[x], in.right[x]);
    const uint8_t alongColumn = absoluteDifference(in.above[x], in.below[x]);
    // This keeps the divisor from 0; without a gradient along the row the share is 0 whatever the divisor.
    const auto sum = static_cast<int16_t>(std::max<uint8_t>(alongRow, 1) + alongColumn);
    // For divisors up to 510 the float quotient truncates to exactly 2^21 / sum, and unlike a table it vectorises.
    const auto reciprocal = static_cast<int32_t>(2097152.0f / static_cast<float>(sum));
    const int32_t shareQ14 = (reciprocal * alongRow + 64) >> 7;
    const auto gap = static_cast<int16_t>(in.horizontal[x] - in.vertical[x]);
    const auto blended = static_cast<uint8_t>(in.vertical[x] + ((shareQ14 * gap) >> 14));
    const uint8_t centre = in.centre[x];
    out[x] = std::max(alongRow, alongColumn) <= flatThreshold ? centre : blended;
  }
}

}  // namespace

void smoothRow121(const uint8_t* in, uint8_t* out, int width) {
  smoothRow121Replicate(in, out, width);
  out[0] = static_cast<uint8_t>((in[0] + in[1] + 1) >> 1);
  out[width - 1] = static_cast<uint8_t>((in[width - 1] + in[width - 2] + 1) >> 1);
}

EdgeFilter::EdgeFilter(Plane<uint8_t> scratch, const EdgeSettings& settings)
    : width_(scratch.width),
      flatThreshold_(clampToByte(settings.flatThreshold)),
      gainQ15_(truncateTo<int16_t>(std::fma(settings.strength, kQ15Over53, 0.5f))),
      supply_(scratch),
      smoothedAlong_(supply_.take(2 * kEdgeRadius + 1)),
      smoothedAcross_(supply_.takeRow()),
      vertical_(supply_.takeRow()),
      horizontal_(supply_.takeRow()) {}

void EdgeFilter::feed(int y, const uint8_t* row) { smoothRow121(row, smoothedAlong_(y), width_); }

void EdgeFilter::filter(int y, const Window& rows, uint8_t* out) {
  const uint8_t* centre = rows[kEdgeRadius];
  smoothColumns121({rows[kEdgeRadius - 1], centre, rows[kEdgeRadius + 1]}, smoothedAcross_, width_);

  const int inner = width_ - 2 * kEdgeRadius;
  const Window column = movedRight(rowsAround<kEdgeRadius>(y, smoothedAlong_), kEdgeRadius);
  const Window row = columnsAround(smoothedAcross_ + kEdgeRadius);
  const BlendRows blend = {row[3], row[5], column[3], column[5], centre + kEdgeRadius, horizontal_, vertical_};
  // Apart, because in one kernel the compiler shares the widened gain and then multiplies in 32 bits.
  withWideVectors([&] { unsharp(column, movedRight(rows, kEdgeRadius), gainQ15_, vertical_, inner); });
  withWideVectors([&] { unsharp(row, columnsAround(centre + kEdgeRadius), gainQ15_, horizontal_, inner); });
  withWideVectors([&] { blendByGradient(blend, flatThreshold_, out + kEdgeRadius, inner); });
  std::copy_n(centre, kEdgeRadius, out);
  std::copy_n(centre + width_ - kEdgeRadius, kEdgeRadius, out + width_ - kEdgeRadius);
}

void sharpenBand(Plane<const uint8_t> source, Plane<uint8_t> out, Plane<uint8_t> scratch, const EdgeSettings& settings,
                 RowRange rows) {
  const auto sourceRow = [source](int y) { return source.row(y); };
  EdgeFilter filter(scratch, settings);
  int unfed = std::max(rows.begin - kEdgeRadius, 0);
  for (int y = rows.begin; y < rows.end; ++y) {
    if (y < kEdgeRadius || y >= source.height - kEdgeRadius || source.width <= 2 * kEdgeRadius) {
      std::copy_n(source.row(y), source.width, out.row(y));
      continue;
    }
    for (; unfed <= y + kEdgeRadius; ++unfed) filter.feed(unfed, source.row(unfed));
    filter.filter(y, rowsAround<kEdgeRadius>(y, sourceRow), out.row(y));
  }
}

Status sharpenBands(const SharpenContext& context, Plane<const uint8_t> source, Plane<uint8_t> out) {
  const auto sharpenBandWorker = [&](RowRange band, Plane<uint8_t> scratch) {
    sharpenBand(source, out, scratch, {}, band);
  };
  return runBandsWithScratch<uint8_t>(context.mem, source.rows(), {source.width, EdgeFilter::kScratchRows},
                                      sharpenBandWorker);
}

}  // namespace zelvorin::enhance
