/*
 * Computes box means and box standard deviations at a cost per pixel that does not grow with the
 * radius. Each band of rows builds its own window sums, then slides down: the entering row is
 * added and the leaving row subtracted, both as prefix sums, and a row writer turns differences of
 * two entries into output pixels. Bands share no sums, but they reread source rows above and below
 * themselves, so the output must not overlap the source.
 */
#include "enhance/filters/box_statistics.h"

#include <cmath>

#include "enhance/band_scratch.h"
#include "runtime/numeric.h"

namespace zelvorin::enhance {
namespace {

// A window sum times its rounded-down reciprocal is at most 255 * 2^22, so the product fits
// int32_t.
constexpr int kMeanBits = 22;
constexpr int kVarianceBits = 30;
// Beyond these the reciprocals round down to 0.
constexpr int kMaxMeanRadius = 1023;
// Side 181 has area 32761, whose square 1073283121 is still below 2^30; radius 91 would pass it.
// The largest sum of squares, 65025 * 32761 = 2130284025, also just fits int32_t.
constexpr int kMaxDeviationRadius = 90;

// A row of window sums holds, over the rows now in the window, the prefix sums of each row extended by `radius` edge
// pixels on both sides. They wrap modulo 2^32, which the difference of two entries undoes.
struct Box {
  int width;
  int radius;

  int side() const { return 2 * radius + 1; }
  int64_t area() const { return int64_t{side()} * side(); }
  // One more than the width + 2 * radius extended pixels: entry 0 stays 0, so that the window at x
  // = 0 has something to subtract.
  int entries() const { return width + side(); }
  int32_t sumAt(const uint32_t* sums, int x) const { return static_cast<int32_t>(sums[x + side()] - sums[x]); }

  template <typename ValueAt>
  void addPrefix(uint32_t* sums, const ValueAt& valueAt) const {
    uint32_t total = 0;
    for (int i = 1; i < entries(); ++i) {
      total += static_cast<uint32_t>(valueAt(clampIndex(i - 1 - radius, width)));
      sums[i] += total;
    }
  }
};

void prefixSumRow(uint32_t* sums, const uint8_t* row, Box box) {
  box.addPrefix(sums, [=](int x) { return row[x]; });
}

void prefixSquareSumRow(uint32_t* sums, const uint8_t* row, Box box) {
  box.addPrefix(sums, [=](int x) { return row[x] * row[x]; });
}

// One pass adds a row and takes another away. A negative difference is added modulo 2^32, which
// leaves the window sums right.
void prefixDiffRow(uint32_t* sums, const uint8_t* entering, const uint8_t* leaving, Box box) {
  box.addPrefix(sums, [=](int x) { return entering[x] - leaving[x]; });
}

void prefixSquareDiffRow(uint32_t* sums, const uint8_t* entering, const uint8_t* leaving, Box box) {
  box.addPrefix(sums, [=](int x) { return entering[x] * entering[x] - leaving[x] * leaving[x]; });
}

void boxMeanRow(uint8_t* out, const uint32_t* sums, Box box) {
  // For radius 1 this is 4194304 / 9 = 466033, so nine samples of 100 give (900 * 466033) >> 22 =
  // 99.
  const auto reciprocal = static_cast<int32_t>((1 << kMeanBits) / box.area());
  for (int x = 0; x < box.width; ++x) out[x] = clampToByte((box.sumAt(sums, x) * reciprocal) >> kMeanBits);
}

void boxStdDevRow(uint8_t* out, const uint32_t* sums, const uint32_t* squares, Box box) {
  const int64_t reciprocal = (1 << kVarianceBits) / (box.area() * box.area());
  for (int x = 0; x < box.width; ++x) {
    const int64_t sum = box.sumAt(sums, x);
    // The bracket is the variance times area squared. One 90 among eight zeros gives 8100 * 9 - 90
    // * 90 = 64800, which scales to just under 800, becomes 799 and yields a deviation of 28.
    const int64_t variance = ((box.sumAt(squares, x) * box.area() - sum * sum) * reciprocal) >> kVarianceBits;
    out[x] = truncateTo<uint8_t>(std::sqrt(static_cast<double>(variance)) + 0.5);
  }
}

// Slides the window down a band and calls write(y) at each row. A second row of `sums` receives the squares.
template <typename Write>
void slideWindow(Plane<const uint8_t> source, Box box, RowRange band, Plane<uint32_t> sums, const Write& write) {
  const bool withSquares = sums.height > 1;
  const auto rowAt = [&](int y) { return source.row(clampIndex(y, source.height)); };
  fillPlane(sums, 0);
  // With radius 2 at the top of the plane this adds row 0 three times. The same clamping makes it
  // leave three times.
  for (int y = band.begin - box.radius; y <= band.begin + box.radius; ++y) {
    prefixSumRow(sums.row(0), rowAt(y), box);
    if (withSquares) prefixSquareSumRow(sums.row(1), rowAt(y), box);
  }
  // This row is written before any test of band.end, so the band must hold at least one row.
  write(band.begin);
  for (int y = band.begin + 1; y < band.end; ++y) {
    prefixDiffRow(sums.row(0), rowAt(y + box.radius), rowAt(y - box.radius - 1), box);
    if (withSquares) prefixSquareDiffRow(sums.row(1), rowAt(y + box.radius), rowAt(y - box.radius - 1), box);
    write(y);
  }
}

Status checkArguments(Plane<const uint8_t> source, Plane<uint8_t> out, int radius, int maxRadius) {
  const bool usable =
      source.data != nullptr && out.data != nullptr && !source.empty() && radius >= 0 && radius <= maxRadius;
  return usable ? Status::kOk : Status::kBadArgument;
}

}  // namespace

Status filterRowsThreaded(MemHandle mem, Plane<const uint8_t> source, Plane<uint8_t> out, int radius) {
  RETURN_IF_FAILED(checkArguments(source, out, radius, kMaxMeanRadius));
  const Box box = {source.width, radius};
  const auto boxMeanWorker = [&](RowRange band, Plane<uint32_t> sums) {
    slideWindow(source, box, band, sums, [&](int y) { boxMeanRow(out.row(y), sums.row(0), box); });
  };
  return runBandsWithScratch<uint32_t>(mem, source.rows(), {box.entries(), 1}, boxMeanWorker);
}

Status boxStatsThreaded(MemHandle mem, Plane<const uint8_t> source, Plane<uint8_t> out, int radius) {
  RETURN_IF_FAILED(checkArguments(source, out, radius, kMaxDeviationRadius));
  const Box box = {source.width, radius};
  const auto boxStdDevWorker = [&](RowRange band, Plane<uint32_t> sums) {
    slideWindow(source, box, band, sums, [&](int y) { boxStdDevRow(out.row(y), sums.row(0), sums.row(1), box); });
  };
  // The scratch height of 2 is what makes slideWindow keep the squares.
  return runBandsWithScratch<uint32_t>(mem, source.rows(), {box.entries(), 2}, boxStdDevWorker);
}

}  // namespace zelvorin::enhance
