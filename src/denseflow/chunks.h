#pragma once

#include <algorithm>

#include "qel/parallel.h"
#include "runtime/numeric.h"

namespace zelvorin::denseflow {

// Deals `items` work items into one even run for each free thread, at most `maxChunks` runs, and calls `body` for each.
inline void runInChunks(int items, int maxChunks, qel::StripeBody body) {
  const int chunks = std::min({items, maxChunks, qel::getNumThreads()});
  if (chunks >= 2) {
    qel::parallelStripes({0, items}, chunks, body);
  } else {
    body({0, items});
  }
}

// The rows (or columns) that a run of equal stripes covers, of `length` in all. The last stripes may be short or empty.
constexpr qel::Range spanOfStripes(qel::Range stripes, int stripeLength, int length) {
  return {std::min(stripes.start * stripeLength, length), std::min(stripes.end * stripeLength, length)};
}

// Cuts `rows` into one stripe for each thread of the pool, and calls `body` with the rows of each run of stripes.
inline void runRowStripes(int rows, qel::StripeBody body) {
  const int stripes = qel::getPoolThreadCount();
  const int stripeRows = divideRoundingUp(rows, stripes);
  runInChunks(stripes, stripes, [&](qel::Range chunk) { body(spanOfStripes(chunk, stripeRows, rows)); });
}

}  // namespace zelvorin::denseflow
