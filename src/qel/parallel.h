// Parallel loops on one process-wide pool of at most four threads, the caller's included. One loop runs on the pool
// at a time; a loop started meanwhile, from a body or by another thread, runs in its caller. Where a ThreadCache is
// in scope, its threads stand in for the pool, since they are awake already, and any number of loops run at once.
#pragma once

#include <cstdint>

#include "qel/types.h"
#include "runtime/function_ref.h"

namespace zelvorin::qel {

using ParallelBody = FunctionRef<void(int index)>;

// Runs body(start) to body(end - 1), handing the indices out in increasing order, and returns when all are done.
void parallel_for(int start, int end, ParallelBody body);

// Stripe `index` of `count` that split `range` as evenly as rounding allows.
constexpr Range stripeOf(Range range, int index, int count) {
  const auto edge = [&](int64_t k) { return range.start + static_cast<int>((range.size() * k + count / 2) / count); };
  return {edge(index), edge(index + 1)};
}

using StripeBody = FunctionRef<void(Range stripe)>;

// The loop body of the striped kernels.
inline auto stripeThunk(Range range, int stripes, StripeBody body) {
  return [=](int index) { body(stripeOf(range, index, stripes)); };
}

// Runs `body` over each of `stripes` stripes of `range`. With more stripes than rows, some are empty.
inline void parallelStripes(Range range, int stripes, StripeBody body) {
  parallel_for(0, stripes, stripeThunk(range, stripes, body));
}

// Runs `body` over the rows of an image, in as many stripes as its size repays.
void forRowStripes(Size size, StripeBody body);

// How many stripes are worth making: 1 while any thread runs a loop on the pool, else the pool's size.
int getNumThreads();

// The pool's size, also inside a loop.
int getPoolThreadCount();

// Stops the pool's threads once no loop uses them. The next loop starts new ones. Any thread may call, at any time.
void releaseThreadPool();

// The number of possible processors, read once.
int getCpuCount();

// The number of processors in a list file such as "0-3,6,8-9"; 1 when it cannot be read.
int countListedCpus(const char* path);

}  // namespace zelvorin::qel
