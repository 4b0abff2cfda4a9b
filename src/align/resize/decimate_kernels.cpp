#include "align/resize/decimate_kernels.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <utility>

#include "runtime/numeric.h"
#include "runtime/wide_vectors.h"

namespace zelvorin::align {
namespace {

using Offsets = std::array<int, 4>;

struct SamplePattern {
  int taps;           // samples along each axis
  Offsets luma;       // from the block's corner, the same for rows and columns
  Offsets evenPairs;  // the chroma pairs of an even output, from the first pair under its block
  Offsets oddPairs;   // those of the output after it, from the same pair
};

constexpr SamplePattern kPatterns[kMaxPatternFactor + 1] = {
    {},
    {1, {0}, {}, {}},
    {2, {0, 1}, {}, {}},
    {2, {0, 2}, {0, 1}, {1, 2}},
    {2, {0, 2}, {0, 1}, {2, 3}},
    {3, {0, 2, 4}, {0, 1, 2}, {2, 3, 4}},
    {3, {0, 2, 4}, {0, 1, 2}, {3, 4, 5}},
    {3, {0, 3, 6}, {0, 1, 3}, {3, 5, 6}},
    {3, {0, 3, 6}, {0, 1, 3}, {4, 5, 7}},
    {3, {0, 3, 6}, {0, 1, 3}, {4, 6, 7}},
    {3, {0, 4, 8}, {0, 2, 4}, {5, 7, 9}},
    {4, {0, 3, 6, 9}, {0, 1, 3, 4}, {5, 7, 8, 10}},
    {4, {0, 3, 6, 9}, {0, 1, 3, 4}, {6, 7, 8, 10}},  // 8 on purpose, though the luma sample lies in pair 9
    {4, {0, 4, 8, 12}, {0, 2, 4, 6}, {6, 8, 10, 12}},
    {4, {0, 4, 8, 12}, {0, 2, 4, 6}, {7, 9, 11, 13}},
};

constexpr uint8_t patternMean(uint32_t sum, int taps) {
  // Just under 2^20 / 9, so a flat block of v gives v - 1.
  constexpr uint32_t kOneNinth = 116508;
  return static_cast<uint8_t>(taps == 3 ? (sum * kOneNinth) >> 20 : sum / (taps * taps));
}

// The factor is a constant so that the taps unroll and the loop over the outputs vectorises.
template <int kFactor>
void decimatePlane(Plane<const uint8_t> src, Plane<uint8_t> dst) {
  withWideVectors([=] {
    constexpr SamplePattern kPattern = kPatterns[kFactor];
    const int width = dst.width;
    for (int y = 0; y < dst.height; ++y) {
      const uint8_t* rows[kPattern.taps];
      for (int tap = 0; tap < kPattern.taps; ++tap) rows[tap] = src.row(y * kFactor + kPattern.luma[tap]);
      uint8_t* __restrict out = dst.row(y);
      for (int x = 0; x < width; ++x) {
        uint16_t sum = 0;
        for (const uint8_t* row : rows) {
          for (int tap = 0; tap < kPattern.taps; ++tap) sum += row[x * kFactor + kPattern.luma[tap]];
        }
        out[x] = patternMean(sum, kPattern.taps);
      }
    }
  });
}

template <int... kIndices>
constexpr auto planeKernels(std::integer_sequence<int, kIndices...>) {
  return std::array{&decimatePlane<kIndices + 1>...};
}

// One byte of every pair of an NV chroma plane. An odd size has no pair for its last row or column, hence the clamps.
struct ChromaChannel {
  Plane<const uint8_t> pairs;
  int byte;

  const uint8_t* row(int y) const { return pairs.row(clampIndex(y, pairs.height)) + byte; }
  int offsetOf(int pair) const { return 2 * clampIndex(pair, pairs.width / 2); }
};

int chromaRowOf(const BlockGrid& grid, int outputRow, int lumaOffset) {
  // The large odd factors move the first block's chroma rows down together, so on every other output row some lie
  // one row above their luma samples.
  if (grid.factor >= 9 && grid.factor % 2 == 1) return (grid.top + lumaOffset) / 2 + outputRow * grid.factor / 2;
  return (grid.top + outputRow * grid.factor + lumaOffset) / 2;
}

void averageChroma(const ChromaChannel& channel, Plane<uint8_t> out, const BlockGrid& grid) {
  const SamplePattern& pattern = kPatterns[grid.factor];
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      const int firstPair = grid.left / 2 + x / 2 * grid.factor;
      const Offsets& pairs = x % 2 == 0 ? pattern.evenPairs : pattern.oddPairs;
      uint32_t sum = 0;
      for (int down = 0; down < pattern.taps; ++down) {
        const uint8_t* row = channel.row(chromaRowOf(grid, y, pattern.luma[down]));
        for (int across = 0; across < pattern.taps; ++across) sum += row[channel.offsetOf(firstPair + pairs[across])];
      }
      out.at(x, y) = patternMean(sum, pattern.taps);
    }
  }
}

// Takes the pair under each block's corner.
void pickChroma(const ChromaChannel& channel, Plane<uint8_t> out, const BlockGrid& grid) {
  for (int y = 0; y < out.height; ++y) {
    const uint8_t* row = channel.row((grid.top + y * grid.factor) / 2);
    for (int x = 0; x < out.width; ++x) out.at(x, y) = row[channel.offsetOf((grid.left + x * grid.factor) / 2)];
  }
}

void averageFirstRows(Plane<const uint8_t> src, Plane<uint8_t> dst, int factor) {
  for (int y = 0; y < dst.height; ++y) {
    const uint8_t* block = src.row(y * factor);
    for (int x = 0; x < dst.width; ++x, block += factor) {
      dst.at(x, y) = static_cast<uint8_t>(std::accumulate(block, block + factor, int64_t{0}) / factor);
    }
  }
}

void decimateNv(const PlanarImage& src, const PlanarImage& dst, BlockGrid grid, int uByte) {
  const bool hasPattern = grid.factor <= kMaxPatternFactor;
  if (grid.factor == 1 || !hasPattern) grid.left &= ~1;
  if (grid.factor == 1) grid.top &= ~1;

  const auto lumaKernel = hasPattern ? decimateGray : averageFirstRows;
  lumaKernel(src.luma().crop(grid.sourceRect()), dst.luma().crop(grid.outputRect()), grid.factor);

  if (src.width < 2 || src.height < 2) return;
  const auto chromaKernel = hasPattern && grid.factor > 2 ? averageChroma : pickChroma;
  chromaKernel({src.chroma(), uByte}, dst.bytes(1).crop(grid.outputRect()), grid);
  chromaKernel({src.chroma(), 1 - uByte}, dst.bytes(2).crop(grid.outputRect()), grid);
}

}  // namespace

void decimateGray(Plane<const uint8_t> src, Plane<uint8_t> dst, int factor) {
  static constexpr auto kKernels = planeKernels(std::make_integer_sequence<int, kMaxPatternFactor>());
  kKernels[factor - 1](src, dst);
}

void decimateYuv444p(const PlanarImage& src, const PlanarImage& dst, const BlockGrid& grid) {
  for (int plane = 0; plane < 3; ++plane) {
    decimateGray(src.bytes(plane).crop(grid.sourceRect()), dst.bytes(plane).crop(grid.outputRect()), grid.factor);
  }
}

void decimateNv12ToYuv444p(const PlanarImage& src, const PlanarImage& dst, const BlockGrid& grid) {
  decimateNv(src, dst, grid, 0);
}

void decimateNv21ToYuv444p(const PlanarImage& src, const PlanarImage& dst, const BlockGrid& grid) {
  decimateNv(src, dst, grid, 1);
}

}  // namespace zelvorin::align
