#include "denseflow/warp_row.h"

#include <algorithm>

#include "runtime/numeric.h"
#include "runtime/wide_vectors.h"

namespace zelvorin::denseflow {
namespace {

// Fetching pixels from scattered places does not vectorise, so a run of pixels passes through three loops, and only
// the middle one, which does nothing else, is scalar.
struct SampleRun {
  static constexpr int kLength = 256;
  static constexpr int32_t kNoSample = -1;

  int start;
  int count;
  int32_t offset[kLength];  // of the upper left neighbour, or kNoSample
  float fractionX[kLength];
  float fractionY[kLength];
  uint8_t upperPairs[2 * kLength];
  uint8_t lowerPairs[2 * kLength];

  void locate(const FlowRow& row, Plane<const uint8_t> image) {
    const float* u = row.u + start;
    const float* v = row.v + start;
    const auto y = static_cast<float>(row.y);
    const auto lastColumn = static_cast<float>(image.width - 1);
    const auto lastRow = static_cast<float>(image.height - 1);
    const auto stride = static_cast<int32_t>(image.stride);
    for (int i = 0; i < count; ++i) {
      const float targetX = static_cast<float>(start + i) + u[i];
      const float targetY = y + v[i];
      // Tested before the conversion, which a huge flow or NaN would not survive.
      const bool inside = (targetX > -1) & (targetX < lastColumn) & (targetY > -1) & (targetY < lastRow);
      const auto column = static_cast<int32_t>(inside ? targetX : 0.0f);
      const auto line = static_cast<int32_t>(inside ? targetY : 0.0f);
      offset[i] = (line * stride + column) | (inside ? 0 : kNoSample);
      fractionX[i] = targetX - static_cast<float>(column);
      fractionY[i] = targetY - static_cast<float>(line);
    }
    if (row.mask == nullptr) return;
    const uint8_t* mask = row.mask + start;
    for (int i = 0; i < count; ++i) offset[i] |= mask[i] >= kMaskThreshold ? 0 : kNoSample;
  }

  void fetch(Plane<const uint8_t> image) {
    for (int i = 0; i < count; ++i) {
      const uint8_t* corner = image.data + std::max(offset[i], 0);
      std::memcpy(&upperPairs[2 * i], corner, 2);
      std::memcpy(&lowerPairs[2 * i], corner + image.stride, 2);
    }
  }

  void interpolate(const uint8_t* fallback, float* out) const {
    for (int i = 0; i < count; ++i) {
      const float upperLeft = upperPairs[2 * i], upperRight = upperPairs[2 * i + 1];
      const float lowerLeft = lowerPairs[2 * i], lowerRight = lowerPairs[2 * i + 1];
      const float left = upperLeft + fractionY[i] * (lowerLeft - upperLeft);
      const float right = upperRight + fractionY[i] * (lowerRight - upperRight);
      const float sample = left + fractionX[i] * (right - left);
      const float own = fallback[i];
      out[i] = offset[i] == kNoSample ? own : sample;
    }
  }
};

}  // namespace

void warpRow(const FlowRow& row, Plane<const uint8_t> second, float* warped) {
  if (second.width < 2 || second.height < 2) {
    std::copy_n(row.pixels, second.width, warped);
    return;
  }
  withWideVectors([&] {
    SampleRun run;
    for (run.start = 0; run.start < second.width; run.start += SampleRun::kLength) {
      run.count = std::min(SampleRun::kLength, second.width - run.start);
      run.locate(row, second);
      run.fetch(second);
      run.interpolate(row.pixels + run.start, warped + run.start);
    }
  });
}

}  // namespace zelvorin::denseflow
