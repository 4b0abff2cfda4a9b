// The wall clock and the middle of a sample, which the benchmark and the evaluation time with.
#pragma once

#include <chrono>
#include <vector>

namespace zelvorin::meters {

using Clock = std::chrono::steady_clock;

// The wall-clock milliseconds since `start`.
double millisecondsSince(Clock::time_point start);

// The wall-clock milliseconds that call() takes.
template <typename Call>
double millisecondsOf(Call&& call) {
  const Clock::time_point start = Clock::now();
  call();
  return millisecondsSince(start);
}

// The middle value, or the mean of the two in the middle; NaN for no values.
double median(std::vector<double> values);

}  // namespace zelvorin::meters
