// The band runner: the one place where row kernels meet threads. The calling thread works too, and does the share of
// any thread that cannot be started, so every call here always does all of its work.
#pragma once

#include <cstdint>

#include "runtime/function_ref.h"
#include "runtime/geometry.h"
#include "runtime/status.h"

namespace zelvorin::inline runtime {

// A frame is pinned to four processors.
constexpr int kBandCount = 4;
// While a background job holds one of them, four bands take as long as on two. This many share out evenly either way.
constexpr int kSliceCount = 12;

// Band `index` of `count` that differ by at most one row: it starts at index * size / count.
constexpr RowRange proportionalBand(RowRange rows, int index, int count = kBandCount) {
  const auto edge = [&](int64_t k) { return rows.begin + static_cast<int>(k * rows.size() / count); };
  return {edge(index), edge(index + 1)};
}

// Band `index` of `count` that are size / count rows high, the last one taking the remainder as well.
constexpr RowRange equalBand(RowRange rows, int index, int count = kBandCount) {
  const int height = rows.size() / count;
  return {rows.begin + index * height, index == count - 1 ? rows.end : rows.begin + (index + 1) * height};
}

// Runs job(0) to job(count - 1) on up to `threads` threads (at most kBandCount), each taking the next index when it
// is free, and returns when all are done. Jobs must not wait for each other.
void runJobs(int count, FunctionRef<void(int index)> job, int threads = kBandCount);

// runJobs for jobs that can fail. All of them run; the result is the failure of the lowest index.
Status tryJobs(int count, FunctionRef<Status(int index)> job, int threads = kBandCount);

// Runs a kernel over the non-empty ones of kBandCount proportional bands. Where the band edges affect the result, use
// runJobs and give them.
void runBands(RowRange rows, FunctionRef<void(RowRange band)> kernel);
Status tryBands(RowRange rows, FunctionRef<Status(RowRange band)> kernel);

}  // namespace zelvorin::inline runtime
