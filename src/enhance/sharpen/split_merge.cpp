#include "enhance/sharpen/split_merge.h"

#include <algorithm>

#include "enhance/band_scratch.h"
#include "runtime/independent_iterations.h"
#include "runtime/numeric.h"
#include "runtime/wide_vectors.h"

namespace zelvorin::enhance {
namespace {

constexpr uint8_t kOvershootLevels = 3;
constexpr int kMergeGainQ6 = 77;
constexpr int kSplitScratchRows = 3;

uint8_t meanRoundedUp(uint8_t a, uint8_t b) { return static_cast<uint8_t>((a + b + 1) >> 1); }

// Exactly (before + 2 * centre + after + 2) / 4, by way of two means, which vectors take without widening the bytes.
uint8_t smooth121(uint8_t before, uint8_t centre, uint8_t after) {
  const auto outerRoundedDown = static_cast<uint8_t>(meanRoundedUp(before, after) - ((before ^ after) & 1));
  return meanRoundedUp(outerRoundedDown, centre);
}

uint8_t minOf5(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e) {
  return std::min(std::min(std::min(a, b), std::min(c, d)), e);
}

uint8_t maxOf5(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e) {
  return std::max(std::max(std::max(a, b), std::max(c, d)), e);
}

auto clampedRowsOf(Plane<const uint8_t> plane) {
  return [plane](int y) { return plane.row(clampIndex(y, plane.height)); };
}

// Writes row y of both bounds from the column extremes; the outermost columns come from `edgeMin` and `edgeMax`.
void writeBounds(const BoundPlanes& bounds, int y, const uint8_t* minimum, const uint8_t* maximum,
                 const uint8_t* edgeMin, const uint8_t* edgeMax) {
  const int width = bounds.upper.width;
  std::copy_n(edgeMin, width, bounds.lower.row(y));
  std::copy_n(edgeMax, width, bounds.upper.row(y));
  lowerBoundRow(minimum, bounds.lower.row(y), width);
  upperBoundRow(maximum, bounds.upper.row(y), width);
}

// Gives the outermost rows the luma as their bounds, and tells whether row y is one of them.
bool copyIfOutermost(Plane<const uint8_t> source, const BoundPlanes& bounds, int y) {
  if (y >= kBoundsRadius && y < source.height - kBoundsRadius) return false;
  std::copy_n(source.row(y), source.width, bounds.lower.row(y));
  std::copy_n(source.row(y), source.width, bounds.upper.row(y));
  return true;
}

}  // namespace

void smoothColumns121(const RowWindow<1>& rows, uint8_t* out, int width) {
  withWideVectors([=] {
    const auto [above, centre, below] = rows;
    const int count = width;
    uint8_t* __restrict smooth = out;
    for (int x = 0; x < count; ++x) smooth[x] = smooth121(above[x], centre[x], below[x]);
  });
}

void smoothRow121Replicate(const uint8_t* in, uint8_t* out, int width) {
  if (width < 1) return;
  const int last = width - 1;
  out[0] = smooth121(in[0], in[0], in[std::min(1, last)]);
  out[last] = smooth121(in[std::max(last - 1, 0)], in[last], in[last]);
  if (width > 2) smoothColumns121({in, in + 1, in + 2}, out + 1, width - 2);
}

void columnExtremes5(const RowWindow<kBoundsRadius>& rows, uint8_t* minimum, uint8_t* maximum, int width) {
  withWideVectors([=] {
    const auto [a, b, c, d, e] = rows;
    const int count = width;
    uint8_t* low = minimum;
    uint8_t* high = maximum;
    INDEPENDENT_ITERATIONS
    for (int x = 0; x < count; ++x) {
      const uint8_t lowest = minOf5(a[x], b[x], c[x], d[x], e[x]);
      high[x] = maxOf5(a[x], b[x], c[x], d[x], e[x]);
      low[x] = lowest;
    }
  });
}

void columnStats5(const RowWindow<kBoundsRadius>& rows, uint8_t* minimum, uint8_t* maximum, uint8_t* smooth,
                  int width) {
  columnExtremes5(rows, minimum, maximum, width);
  smoothColumns121({rows[1], rows[2], rows[3]}, smooth, width);
}

void lowerBoundRow(const uint8_t* in, uint8_t* out, int width) {
  withWideVectors([=] {
    const uint8_t* row = in;
    uint8_t* bound = out;
    for (int x = kBoundsRadius, end = width - kBoundsRadius; x < end; ++x) {
      const uint8_t low = minOf5(row[x - 2], row[x - 1], row[x], row[x + 1], row[x + 2]);
      bound[x] = static_cast<uint8_t>(std::max(low, kOvershootLevels) - kOvershootLevels);
    }
  });
}

void upperBoundRow(const uint8_t* in, uint8_t* out, int width) {
  withWideVectors([=] {
    const uint8_t* row = in;
    uint8_t* bound = out;
    for (int x = kBoundsRadius, end = width - kBoundsRadius; x < end; ++x) {
      const uint8_t high = maxOf5(row[x - 2], row[x - 1], row[x], row[x + 1], row[x + 2]);
      bound[x] = static_cast<uint8_t>(std::min<uint8_t>(high, 255 - kOvershootLevels) + kOvershootLevels);
    }
  });
}

void mergeRow(const MergeRow& in, uint8_t* out, int width) {
  withWideVectors([=] {
    const MergeRow row = in;
    uint8_t* merged = out;
    for (int x = 0, end = width; x < end; ++x) {
      const auto detail = static_cast<int16_t>((row.sharpened[x] - row.blurred[x]) * kMergeGainQ6 + 32);
      const auto sum = static_cast<int16_t>(row.source[x] + (detail >> 6));
      merged[x] = static_cast<uint8_t>(std::max<int16_t>(std::min<int16_t>(sum, row.upper[x]), row.lower[x]));
    }
  });
}

void splitBoundsRows(Plane<const uint8_t> source, const BoundPlanes& bounds, Plane<uint8_t> scratch, RowRange rows) {
  for (int y = rows.begin; y < rows.end; ++y) {
    if (copyIfOutermost(source, bounds, y)) continue;
    columnExtremes5(rowsAround<kBoundsRadius>(y, clampedRowsOf(source)), scratch.row(0), scratch.row(1), source.width);
    writeBounds(bounds, y, scratch.row(0), scratch.row(1), source.row(y), source.row(y));
  }
}

void splitLumaRows(Plane<const uint8_t> source, const BoundPlanes& bounds, Plane<uint8_t> blurred,
                   Plane<uint8_t> scratch, RowRange rows) {
  uint8_t* minimum = scratch.row(0);
  uint8_t* maximum = scratch.row(1);
  uint8_t* smooth = scratch.row(2);
  for (int y = rows.begin; y < rows.end; ++y) {
    columnStats5(rowsAround<kBoundsRadius>(y, clampedRowsOf(source)), minimum, maximum, smooth, source.width);
    smoothRow121Replicate(smooth, blurred.row(y), source.width);
    if (!copyIfOutermost(source, bounds, y)) writeBounds(bounds, y, minimum, maximum, source.row(y), source.row(y));
  }
}

Status splitBoundsThreaded(Plane<const uint8_t> source, const BoundPlanes& bounds) {
  const auto splitBoundsWorker = [&](RowRange band, Plane<uint8_t> scratch) {
    splitBoundsRows(source, bounds, scratch, band);
  };
  return runBandsWithScratch<uint8_t>(kHeap, source.rows(), {source.width, kSplitScratchRows}, splitBoundsWorker);
}

Status splitLumaThreaded(Plane<const uint8_t> source, const BoundPlanes& bounds, Plane<uint8_t> blurred) {
  const auto splitLumaWorker = [&](RowRange band, Plane<uint8_t> scratch) {
    splitLumaRows(source, bounds, blurred, scratch, band);
  };
  return runBandsWithScratch<uint8_t>(kHeap, source.rows(), {source.width, kSplitScratchRows}, splitLumaWorker);
}

Status lumaBoundsPlanes(Plane<const uint8_t> source, const BoundPlanes& bounds) {
  PlaneBuffer<uint8_t> extremes;
  RETURN_IF_FAILED(extremes.allocate(source.width, 2));
  uint8_t* minimum = extremes.row(0);
  uint8_t* maximum = extremes.row(1);
  for (int y = 0; y < source.height; ++y) {
    if (copyIfOutermost(source, bounds, y)) continue;
    columnExtremes5(rowsAround<kBoundsRadius>(y, clampedRowsOf(source)), minimum, maximum, source.width);
    writeBounds(bounds, y, minimum, maximum, minimum, maximum);
  }
  return Status::kOk;
}

void mergeLumaRows(const MergePlanes& in, Plane<uint8_t> out, RowRange rows) {
  for (int y = rows.begin; y < rows.end; ++y) {
    mergeRow({in.source.row(y), in.blurred.row(y), in.sharpened.row(y), in.bounds.upper.row(y), in.bounds.lower.row(y)},
             out.row(y), in.source.width);
  }
}

void mergeLumaThreaded(const MergePlanes& in, Plane<uint8_t> out) {
  const auto mergeLumaWorker = [&](RowRange band) { mergeLumaRows(in, out, band); };
  runBands(in.source.rows(), mergeLumaWorker);
}

}  // namespace zelvorin::enhance
