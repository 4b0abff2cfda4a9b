// How the resamplers walk their destination. A row goes by in short runs, so that the arithmetic before and after the
// scattered reads can be vector loops over arrays on the stack.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>

#include "runtime/bands.h"
#include "runtime/numeric.h"
#include "runtime/plane.h"
#include "runtime/task_pool.h"
#include "runtime/wide_vectors.h"

namespace zelvorin::calib {

constexpr int kRunLength = 128;

struct RowRun {
  int x;
  int y;
  int length;  // at most kRunLength
};

template <typename Visitor>
void forEachRun(int y, int width, const Visitor& visit) {
  for (int x = 0; x < width; x += kRunLength) visit(RowRun{x, y, std::min(kRunLength, width - x)});
}

// A source position for each pixel of a run.
struct RunPositions {
  int length = 0;
  int rowsToNext = 0;  // about how much lower the next row of the destination samples; a hint for the cache
  int32_t x[kRunLength];
  int32_t y[kRunLength];
};

// The block of bytes whose top left lies at each position: kRows rows of one word, leftmost byte lowest.
template <typename Word, int kRows>
struct GatheredBlocks {
  static_assert(std::endian::native == std::endian::little);

  GatheredBlocks(Plane<const uint8_t> bytes, const RunPositions& at) {
    // A camera frame outgrows the cache, and the processor does not foresee reads that hop between its rows. This loop
    // must stay here: GCC drops the call to a function that only prefetches.
    constexpr int kPixelsPerPrefetch = 8;
    for (int i = 0; i < at.length && at.rowsToNext > 0; i += kPixelsPerPrefetch) {
      const int top = std::min(at.y[i] + at.rowsToNext, bytes.height - kRows);
      for (int row = 0; row < kRows; ++row) __builtin_prefetch(bytes.row(top + row) + at.x[i]);
    }
    for (int i = 0; i < at.length; ++i) {
      const uint8_t* first = bytes.row(at.y[i]) + at.x[i];
      for (int row = 0; row < kRows; ++row) rows[row][i] = loadUnaligned<Word>(first + row * bytes.stride);
    }
  }

  // The sum of a block's even (0) or odd (1) columns.
  uint32_t sumOfColumns(int i, int parity) const {
    uint32_t halves = 0;
    for (int row = 0; row < kRows; ++row) halves += rows[row][i] >> 8 * parity & 0x00FF00FF;
    return (halves & 0xFFFF) + (halves >> 16);
  }
  uint32_t sum(int i) const { return sumOfColumns(i, 0) + sumOfColumns(i, 1); }

  Word rows[kRows][kRunLength];
};

// Calls kernel(y) for every row, in bands on the pool and with wide vectors.
template <typename Kernel>
void forEachRowInBands(TaskPool* pool, RowRange rows, const Kernel& kernel) {
  runSlices(pool, rows, [&](RowRange band) {
    withWideVectors([&] {
      for (int y = band.begin; y < band.end; ++y) kernel(y);
    });
  });
}

}  // namespace zelvorin::calib
