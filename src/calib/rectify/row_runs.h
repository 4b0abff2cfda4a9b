// How the resamplers walk their destination. A row goes by in short runs, so that the coordinate arithmetic can be a
// vector loop into arrays on the stack, apart from the scattered reads that follow it.
#pragma once

#include <algorithm>

#include "runtime/bands.h"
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

// Calls kernel(y) for every row, in bands on the pool and with wide vectors.
template <typename Kernel>
void forEachRowInBands(TaskPool* pool, RowRange rows, const Kernel& kernel) {
  runTasks(pool, kBandCount, [&](int index) {
    const RowRange band = equalBand(rows, index);
    withWideVectors([&] {
      for (int y = band.begin; y < band.end; ++y) kernel(y);
    });
  });
}

}  // namespace zelvorin::calib
