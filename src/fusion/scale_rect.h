#pragma once

#include <cstdint>

#include "runtime/geometry.h"
#include "runtime/numeric.h"

namespace zelvorin::fusion {

// The ratio between two lengths, applied in integers and rounding towards zero.
struct Scale {
  int to = 1;
  int from = 1;

  constexpr int operator()(int position) const { return saturate<int>(int64_t{position} * to / from); }
};

constexpr ImageRect scaleRect(const ImageRect& rect, Scale across, Scale down) {
  return {across(rect.left), down(rect.top), across(rect.right), down(rect.bottom)};
}

// One ratio for both axes. Between images of different aspects the result may overhang, so clip it.
constexpr ImageRect scaleRect(const ImageRect& rect, Scale both) { return scaleRect(rect, both, both); }

constexpr ImageRect inset(const ImageRect& rect, int across, int down) {
  return {rect.left + across, rect.top + down, rect.right - across, rect.bottom - down};
}

// Rounds every side towards zero to a multiple of `step`.
constexpr ImageRect truncateSides(const ImageRect& rect, int step) {
  return {rect.left / step * step, rect.top / step * step, rect.right / step * step, rect.bottom / step * step};
}

}  // namespace zelvorin::fusion
