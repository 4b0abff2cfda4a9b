#pragma once

#include <algorithm>

namespace zelvorin::fusion {

// The two entries of an axis between which a position lies. It must be finite and not negative; beyond the last entry
// both are the last.
struct LinearTap {
  LinearTap(float position, int length)
      : first(std::min(static_cast<int>(position), length - 1)),
        second(std::min(first + 1, length - 1)),
        fraction(position - static_cast<float>(first)) {}

  int first;
  int second;
  float fraction;
};

}  // namespace zelvorin::fusion
