#include "qel/pixel/color_transfer.h"

#include <array>
#include <numeric>

#include "qel/kernel_support.h"

namespace zelvorin::qel {
namespace {

using CumulativeHistogram = std::array<int64_t, kGrayLevels>;

CumulativeHistogram accumulate(std::span<const uint32_t, kGrayLevels> histogram) {
  CumulativeHistogram sums;
  std::inclusive_scan(histogram.begin(), histogram.end(), sums.begin(), std::plus<int64_t>(), int64_t{0});
  return sums;
}

// The part of [start, start + extent) that lies in [0, length).
Range clipSpan(int start, int extent, int length) {
  const int first = std::clamp(start, 0, length);
  return {first, static_cast<int>(std::clamp<int64_t>(int64_t{start} + extent, first, length))};
}

void applyTable(const uint8_t* __restrict lut, uint8_t* pixels, int count) {
  for (int i = 0; i < count; ++i) pixels[i] = lut[pixels[i]];
}

}  // namespace

void calcHist8uc1(const Mat& src, const Rect& roi, std::span<uint32_t, kGrayLevels> hist) {
  QEL_ASSERT(src.type() == 0);
  const Range columns = clipSpan(roi.x, roi.width, src.cols);
  const Range rows = clipSpan(roi.y, roi.height, src.rows);

  // Neighbours tend to be equal. Counting them apart keeps each increment from waiting for the one before.
  constexpr int kLanes = 4;
  uint32_t counts[kLanes][kGrayLevels] = {};
  for (int y = rows.start; y < rows.end; ++y) {
    const uint8_t* row = src.ptr(y);
    int x = columns.start;
    for (; x <= columns.end - kLanes; x += kLanes) {
      for (int lane = 0; lane < kLanes; ++lane) ++counts[lane][row[x + lane]];
    }
    for (; x < columns.end; ++x) ++counts[0][row[x]];
  }
  std::fill(hist.begin(), hist.end(), 0);
  for (const auto& lane : counts) std::transform(hist.begin(), hist.end(), lane, hist.begin(), std::plus<uint32_t>());
}

void matchHistogramLut(std::span<const uint32_t, kGrayLevels> target, std::span<const uint32_t, kGrayLevels> source,
                       std::span<uint8_t, kGrayLevels> lut) {
  const CumulativeHistogram targetSums = accumulate(target);
  const CumulativeHistogram sourceSums = accumulate(source);
  if (sourceSums.back() == 0) return std::iota(lut.begin(), lut.end(), 0);

  constexpr int kWhite = kGrayLevels - 1;
  const auto targetTotal = static_cast<double>(targetSums.back());
  const auto sourceTotal = static_cast<double>(sourceSums.back());
  int level = 0;
  for (int value = 0; value < kGrayLevels; ++value) {
    const int64_t goal = roundTo<uint32_t>(static_cast<double>(sourceSums[value]) * targetTotal / sourceTotal);
    while (level < kWhite && targetSums[level + 1] < goal) ++level;
    // A tie goes up, so the table climbs through levels that the target lacks.
    if (level < kWhite && goal - targetSums[level] >= targetSums[level + 1] - goal) ++level;
    lut[value] = static_cast<uint8_t>(level);
  }
}

void colorTransfer8u(std::span<const uint8_t, kGrayLevels> lut, Mat& dst) {
  QEL_ASSERT(dst.type() == 0);
  forRowStripes(dst.size(), [&](Range rows) {
    for (int y = rows.start; y < rows.end; ++y) applyTable(lut.data(), dst.ptr(y), dst.cols);
  });
}

}  // namespace zelvorin::qel
