/*
 * Times against a steady clock and finds the median by partial selection instead of a full sort.
 */
#include "tools/meters/clock.h"

#include <algorithm>
#include <cmath>

namespace zelvorin::meters {

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return NAN;
  const auto upper = values.begin() + std::ssize(values) / 2;
  std::nth_element(values.begin(), upper, values.end());
  if (values.size() % 2 != 0) return *upper;
  // nth_element leaves nothing greater before `upper`, so the largest there is the lower middle.
  return (*std::max_element(values.begin(), upper) + *upper) / 2;
}

}  // namespace zelvorin::meters
