#include "fusion/masks/detail_filter.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>

#include "runtime/bands.h"
#include "runtime/box_sums.h"

namespace zelvorin::fusion {
namespace {

constexpr int kRadius = 15;
constexpr int kArea = (2 * kRadius + 1) * (2 * kRadius + 1);
// At this window variance the estimate lies halfway between the window's mean and the pixel.
constexpr int kEpsilon = 42;
// The share of the estimate that is taken from the pixel: 0.96, in units of 2^-kShift.
constexpr int kGain = 983;
constexpr int kShift = 10;
// What remains is amplified by 8.
constexpr int kAmplificationShift = 3;

struct BandFilterContext {
  explicit BandFilterContext(MemHandle mem) : sums(mem), squareSums(mem), rowSquares(mem) {}

  Plane<const uint8_t> source;
  Plane<uint8_t> destination;
  RowRange band;
  BoxSums<uint32_t, PixelValue> sums;
  BoxSums<uint32_t, PixelSquare> squareSums;
  // The window sums of the current row.
  const uint32_t* rowSums = nullptr;
  Buffer<float> rowSquares;
};

Status allocBandFilter(BandFilterContext& context, int width) { return context.rowSquares.allocate(width); }

Status initBandFilter(BandFilterContext& context, Plane<const uint8_t> source, Plane<uint8_t> destination,
                      RowRange band) {
  context.source = source;
  context.destination = destination;
  context.band = band;
  RETURN_IF_FAILED(allocBandFilter(context, source.width));
  RETURN_IF_FAILED(context.sums.start(source, kRadius, band.begin));
  return context.squareSums.start(source, kRadius, band.begin);
}

// Slides the window down a row. The filter's sum of squares is a running total in single precision, which rounds above
// 2^24, so it is replayed here from the exact sums: at the row's start it is the first 31 column sums added one by one,
// and after that it takes each step's exact change.
void bandFilterBody(BandFilterContext& context) {
  context.rowSums = context.sums.nextRow();
  const uint32_t* exact = context.squareSums.nextRow();
  const uint32_t* columns = context.squareSums.paddedColumnSums();
  const int width = context.source.width;
  float* squares = context.rowSquares.data();
  squares[0] = 0;
  for (int i = 0; i <= 2 * kRadius; ++i) squares[0] += static_cast<float>(columns[i]);
  for (int x = 1; x < width; ++x) squares[x] = static_cast<float>(static_cast<int32_t>(exact[x] - exact[x - 1]));
  std::partial_sum(squares, squares + width, squares);
}

constexpr auto kDetailOf = [](uint8_t, uint8_t pixel, uint32_t windowSum, float windowSquares) {
  const auto sum = static_cast<float>(static_cast<int32_t>(windowSum));
  const float variance = kArea * windowSquares - sum * sum;  // times kArea squared
  const float damped = variance + static_cast<float>(kArea * kArea * kEpsilon);
  const float estimate = variance / damped * pixel + kArea * kEpsilon * sum / damped;
  const int level = static_cast<int>(std::min(std::max(0.0f, estimate), 256.0f));
  const int detail = ((pixel << kShift) - kGain * level) >> (kShift - kAmplificationShift);
  return std::min(std::abs(detail), 255);
};

void bandFilterThreadMain(BandFilterContext& context) {
  withWideVectors([&] {
    for (int y = context.band.begin; y < context.band.end; ++y) {
      bandFilterBody(context);
      updateRow(context.destination.row(y), context.source.width, kDetailOf, context.source.row(y), context.rowSums,
                context.rowSquares.data());
    }
  });
}

}  // namespace

Status bandFilterParallel4(MemHandle mem, Plane<const uint8_t> source, Plane<uint8_t> destination) {
  if (source.empty()) return Status::kOk;
  return tryBands(source.rows(), [&](RowRange band) {
    BandFilterContext context(mem);
    RETURN_IF_FAILED(initBandFilter(context, source, destination, band));
    bandFilterThreadMain(context);
    return Status::kOk;
  });
}

}  // namespace zelvorin::fusion
