#include "calib/rectify/remap.h"

#include <algorithm>
#include <atomic>

#include "calib/rectify/row_runs.h"
#include "runtime/numeric.h"

namespace zelvorin::calib {
namespace {

constexpr int kMinSourceSide = 4;

bool isRgb(uint32_t format) { return format == ZQ_COLOR_FMT_BGR24 || format == ZQ_COLOR_FMT_RGB24; }

// The truncated map values of one run of pixels, clamped to a rectangle.
struct SamplePositions : RunPositions {
  SamplePositions(ConstFloatMaps maps, RowRun run, InclusiveRect limits) {
    length = run.length;
    const float* mapX = maps.x.row(run.y) + run.x;
    const float* mapY = maps.y.row(run.y) + run.x;
    for (int i = 0; i < run.length; ++i) {
      x[i] = std::clamp(truncateTo(mapX[i]), limits.left, limits.right);
      y[i] = std::clamp(truncateTo(mapY[i]), limits.top, limits.bottom);
    }
    const float* nextMapY = maps.y.row(std::min(run.y + 1, maps.y.height - 1)) + run.x;
    rowsToNext = std::clamp(truncateTo(nextMapY[0]), limits.top, limits.bottom) -
                 std::clamp(truncateTo(mapY[0]), limits.top, limits.bottom);
  }
};

// Calls sampleRun(positions, out) for every run of `dst`, whose width counts bytes.
template <int kChannels, typename Sampler>
void resampleRuns(ConstFloatMaps maps, InclusiveRect limits, Plane<uint8_t> dst, TaskPool* pool,
                  const Sampler& sampleRun) {
  forEachRowInBands(pool, dst.rows(), [&](int y) {
    forEachRun(y, dst.width / kChannels, [&](RowRun run) {
      SamplePositions at(maps, run, limits);
      sampleRun(at, dst.row(y) + run.x * kChannels);
    });
  });
}

// Calls sample(x, y, out) for every pixel.
template <int kChannels, typename Sampler>
void resamplePixels(ConstFloatMaps maps, InclusiveRect limits, Plane<uint8_t> dst, TaskPool* pool,
                    const Sampler& sample) {
  resampleRuns<kChannels>(maps, limits, dst, pool, [&](const RunPositions& at, uint8_t* out) {
    for (int i = 0; i < at.length; ++i) sample(at.x[i], at.y[i], out + i * kChannels);
  });
}

int sum2x2(const uint8_t* p, ptrdiff_t right, ptrdiff_t down) { return p[0] + p[right] + p[down] + p[down + right]; }

uint8_t mean2x2(const uint8_t* p, ptrdiff_t right, ptrdiff_t down) {
  return static_cast<uint8_t>(sum2x2(p, right, down) >> 2);
}

template <int kChannels>
void remapBoxOrZero(Plane<const uint8_t> src, Plane<uint8_t> dst, ConstFloatMaps maps, TaskPool* pool) {
  const ImageRect fitting{0, 0, src.width - 1, src.height - 1};
  resamplePixels<1>(maps, {-1, -1, fitting.right, fitting.bottom}, dst, pool, [&](int x, int y, uint8_t* out) {
    unsigned sum = 0;
    if (fitting.contains(x, y)) {
      for (int c = 0; c < kChannels; ++c) sum += sum2x2(src.row(y) + x * kChannels + c, kChannels, src.stride);
    }
    *out = static_cast<uint8_t>(sum / (4 * kChannels));
  });
}

// Each position is the second pixel of the second row of its 4 x 4 block.
void sampleLumaBoxes(Plane<const uint8_t> luma, RunPositions& at, uint8_t* out) {
  const int length = at.length;
  for (int i = 0; i < length; ++i) {
    --at.x[i];
    --at.y[i];
  }
  const GatheredBlocks<uint32_t, 4> blocks(luma, at);
  for (int i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(blocks.sum(i) >> 4);
}

// For images of even size, where every chroma pair that is sampled has a neighbour to its right and below.
void sampleYuv(const PlanarImage& src, RunPositions& at, uint8_t* out) {
  const int length = at.length;
  const GatheredBlocks<uint16_t, 2> luma(src.luma(), at);
  for (int i = 0; i < length; ++i) {
    at.x[i] &= ~1;
    at.y[i] >>= 1;
  }
  at.rowsToNext = (at.rowsToNext + 1) / 2;
  const GatheredBlocks<uint32_t, 2> chroma(src.chroma(), at);
  for (int i = 0; i < length; ++i) {
    out[3 * i] = static_cast<uint8_t>(luma.sum(i) >> 2);
    out[3 * i + 1] = static_cast<uint8_t>(chroma.sumOfColumns(i, 0) >> 2);
    out[3 * i + 2] = static_cast<uint8_t>(chroma.sumOfColumns(i, 1) >> 2);
  }
}

// In an image of odd size the last chroma pair or row has no neighbour, and stands in for it.
void sampleYuvOfOddSize(const PlanarImage& src, int x, int y, uint8_t* out) {
  const Plane<const uint8_t> luma = src.luma(), chroma = src.chroma();
  const int col = x & ~1, row = y >> 1;
  const ptrdiff_t right = col + 3 < chroma.width ? 2 : 0;
  const ptrdiff_t down = row + 1 < chroma.height ? chroma.stride : 0;
  out[0] = mean2x2(luma.row(y) + x, 1, luma.stride);
  out[1] = mean2x2(chroma.row(row) + col, right, down);
  out[2] = mean2x2(chroma.row(row) + col + 1, right, down);
}

// The forward warp gathers one strip of the destination at a time, so that its sums stay in the cache and no two
// threads share any. A pixel is added to the top left cell of its block only; reading adds up four cells.
class ForwardWarp {
 public:
  ForwardWarp(Plane<const uint8_t> src, Plane<uint8_t> dst, ConstFloatMaps maps)
      : src_(src), dst_(dst), maps_(maps), limits_{0, 0, src.width - 2, src.height - 2} {}

  Status run(TaskPool* pool) {
    RETURN_IF_FAILED(targets_.allocate(divideRoundingUp(src_.width, kRunLength), src_.height));
    RETURN_IF_FAILED(cells_.allocate(src_.width + 1, kBandCount * kCellRows));
    forEachRowInBands(pool, src_.rows(), [&](int y) { findTargetRows(y); });
    std::atomic<int> nextTop = 0;
    runTasks(pool, kBandCount, [&](int task) {
      const Plane<Cell> cells(cells_.row(task * kCellRows), cells_.width(), kCellRows);
      for (int top; (top = nextTop.fetch_add(kStripRows)) < src_.height;) {
        const RowRange strip{top, std::min(top + kStripRows, src_.height)};
        withWideVectors([&] {
          gather(strip, cells);
          writeMeans(strip, cells);
        });
      }
    });
    return Status::kOk;
  }

 private:
  static constexpr int kStripRows = 32;
  static constexpr int kCellRows = kStripRows + 1;  // the row above reaches into the strip

  // The sum in the low half and the count in the high one.
  using Cell = uint64_t;
  static constexpr Cell kOneSample = Cell{1} << 32;

  void findTargetRows(int y) {
    forEachRun(y, src_.width, [&](RowRun run) {
      const SamplePositions at(maps_, run, limits_);
      int first = limits_.bottom, last = 0;
      for (int i = 0; i < run.length; ++i) {
        first = std::min(first, at.y[i]);
        last = std::max(last, at.y[i]);
      }
      targets_.row(y)[run.x / kRunLength] = {first, last + 2};
    });
  }

  // The cells begin one row above the strip and one column left of it.
  void gather(RowRange strip, Plane<Cell> cells) const {
    fillPlane(cells, 0);
    for (int y = 0; y < src_.height; ++y) {
      forEachRun(y, src_.width, [&](RowRun run) {
        const RowRange target = targets_.row(y)[run.x / kRunLength];
        if (target.end <= strip.begin || target.begin >= strip.end) return;
        const SamplePositions at(maps_, run, limits_);
        const uint8_t* values = src_.row(y) + run.x;
        for (int i = 0; i < run.length; ++i) {
          const int row = at.y[i] - strip.begin + 1;
          if (row >= 0 && row < kCellRows) cells.row(row)[at.x[i] + 1] += kOneSample + values[i];
        }
      });
    }
  }

  void writeMeans(RowRange strip, Plane<const Cell> cells) const {
    const int width = src_.width;
    for (int y = strip.begin; y < strip.end; ++y) {
      const Cell* above = cells.row(y - strip.begin);
      const Cell* level = above + cells.stride;
      uint8_t* out = dst_.row(y);
      for (int x = 0; x < width; ++x) {
        const Cell total = above[x] + above[x + 1] + level[x] + level[x + 1];
        // Division in double gives the integer quotient, and vectorises.
        const double sum = static_cast<int32_t>(total);
        out[x] = static_cast<uint8_t>(static_cast<int32_t>(sum / std::max(static_cast<int32_t>(total >> 32), 1)));
      }
    }
  }

  Plane<const uint8_t> src_;
  Plane<uint8_t> dst_;
  ConstFloatMaps maps_;
  InclusiveRect limits_;
  PlaneBuffer<RowRange> targets_;  // the destination rows that each run of source pixels reaches
  PlaneBuffer<Cell> cells_;
};

}  // namespace

bool canRemap(const PlanarImage& src) {
  if (src.width < kMinSourceSide || src.height < kMinSourceSide || src.plane[0] == nullptr) return false;
  return isNv12OrNv21(src.format) ? src.plane[1] != nullptr : src.format == ZQ_COLOR_FMT_GRAY || isRgb(src.format);
}

void remapBoxBands(const PlanarImage& src, Plane<uint8_t> dst, ConstFloatMaps maps, TaskPool* pool) {
  if (!canRemap(src)) return;
  const Plane<const uint8_t> pixels = src.luma();
  if (isNv12OrNv21(src.format)) {
    resampleRuns<1>(maps, {1, 1, src.width - 3, src.height - 3}, dst, pool,
                    [&](RunPositions& at, uint8_t* out) { sampleLumaBoxes(pixels, at, out); });
  } else if (isRgb(src.format)) {
    remapBoxOrZero<3>(pixels, dst, maps, pool);
  } else {
    remapBoxOrZero<1>(pixels, dst, maps, pool);
  }
}

void remapColorBands(const PlanarImage& src, const PlanarImage& dst, ConstFloatMaps maps, TaskPool* pool) {
  if (!canRemap(src)) return;
  const InclusiveRect limits{0, 0, src.width - 3, src.height - 3};
  const Plane<uint8_t> bytes(dst.plane[0], 3 * dst.width, dst.height, dst.pitch[0]);
  const Plane<const uint8_t> pixels = src.luma();
  if (isNv12OrNv21(src.format) && src.width % 2 == 0 && src.height % 2 == 0) {
    resampleRuns<3>(maps, limits, bytes, pool, [&](RunPositions& at, uint8_t* out) { sampleYuv(src, at, out); });
  } else if (isNv12OrNv21(src.format)) {
    resamplePixels<3>(maps, limits, bytes, pool,
                      [&](int x, int y, uint8_t* out) { sampleYuvOfOddSize(src, x, y, out); });
  } else if (isRgb(src.format)) {
    resamplePixels<3>(maps, limits, bytes, pool, [&](int x, int y, uint8_t* out) {
      for (int c = 0; c < 3; ++c) out[c] = mean2x2(pixels.row(y) + 3 * x + c, 3, pixels.stride);
    });
  } else {
    resamplePixels<3>(maps, limits, bytes, pool, [&](int x, int y, uint8_t* out) {
      out[0] = out[1] = out[2] = mean2x2(pixels.row(y) + x, 1, pixels.stride);
    });
  }
}

Status forwardWarpAverage(Plane<const uint8_t> src, Plane<uint8_t> dst, ConstFloatMaps maps, TaskPool* pool) {
  if (src.width < 2 || src.height < 2) return Status::kBadArgument;
  return ForwardWarp(src, dst, maps).run(pool);
}

}  // namespace zelvorin::calib
