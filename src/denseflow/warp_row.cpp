/*
 * Samples a row of the second image at the positions the flow points to, with bilinear
 * interpolation. The row is cut into runs, and each run goes through locate, fetch and interpolate
 * in that order, since each step reads the arrays filled by the one before. Pixels without a
 * usable target take the first image's own value.
 */
#include "denseflow/warp_row.h"

#include <algorithm>

#include "runtime/byte_pairs.h"
#include "runtime/numeric.h"
#include "runtime/wide_vectors.h"

namespace zelvorin::denseflow {
namespace {

// Fetching pixels from scattered places does not vectorise, so a run of pixels passes through three loops, and only
// the middle one, which does nothing else, is scalar.
struct SampleRun {
  static constexpr int kLength = 256;
  // All bits set, so OR-ing it into any offset yields exactly this value.
  static constexpr int32_t kNoSample = -1;

  int start;
  int count;
  int32_t offset[kLength];  // of the upper left neighbour, or kNoSample
  float fractionX[kLength];
  float fractionY[kLength];
  BytePair upperPairs[kLength];
  BytePair lowerPairs[kLength];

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
      // The strict upper bounds leave room for the right and lower neighbours. Truncation goes
      // towards zero, so a target of -0.5 gets column 0 and a fraction of -0.5, which extrapolates
      // slightly past the edge.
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
    int32_t readable[kLength];
    // Pixels without a sample read offset 0 instead, which keeps the fetch loop free of branches;
    // interpolate discards what was read.
    for (int i = 0; i < count; ++i) readable[i] = std::max(offset[i], 0);
    const uint8_t* secondRow = image.row(1);
#pragma GCC unroll 4
    for (int i = 0; i < count; ++i) {
      upperPairs[i] = loadUnaligned<BytePair>(image.data + readable[i]);
      lowerPairs[i] = loadUnaligned<BytePair>(secondRow + readable[i]);
    }
  }

  void interpolate(const uint8_t* fallback, float* out) const {
    for (int i = 0; i < count; ++i) {
      const float upperLeft = firstOf(upperPairs[i]), upperRight = secondOf(upperPairs[i]);
      const float lowerLeft = firstOf(lowerPairs[i]), lowerRight = secondOf(lowerPairs[i]);
      const float left = upperLeft + fractionY[i] * (lowerLeft - upperLeft);
      const float right = upperRight + fractionY[i] * (lowerRight - upperRight);
      const float sample = left + fractionX[i] * (right - left);
      const float own = fallback[i];
      // The sample may be NaN where the flow is, but it is not chosen there.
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
      // A width of 600 gives runs of 256, 256 and 88.
      run.count = std::min(SampleRun::kLength, second.width - run.start);
      run.locate(row, second);
      run.fetch(second);
      run.interpolate(row.pixels + run.start, warped + run.start);
    }
  });
}

}  // namespace zelvorin::denseflow
