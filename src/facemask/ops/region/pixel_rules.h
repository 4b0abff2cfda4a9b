// Which pixels a drawing operation takes, and what it writes.
#pragma once

#include <cstdint>

namespace zelvorin::facemask {

struct PixelMatch {
  int reference = 0;
  bool (*test)(int pixel, int reference) = nullptr;  // null tests for equality

  bool operator()(uint8_t pixel) const { return test != nullptr ? test(pixel, reference) : pixel == reference; }
};

struct PixelPaint {
  int value = 0;
  int (*callback)(int pixel, int value, const uint8_t* address) = nullptr;  // null paints the value

  // Its low byte is what gets written.
  int valueFor(const uint8_t& pixel) const { return callback != nullptr ? callback(pixel, value, &pixel) : value; }
  void operator()(uint8_t& pixel) const { pixel = static_cast<uint8_t>(valueFor(pixel)); }
};

}  // namespace zelvorin::facemask
