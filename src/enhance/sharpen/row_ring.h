#pragma once

#include <array>
#include <cstdint>

#include "runtime/plane.h"

namespace zelvorin::enhance {

// The rows at and around one row, the topmost first.
template <int kRadius>
using RowWindow = std::array<const uint8_t*, 2 * kRadius + 1>;

template <int kRadius, typename RowAt>
RowWindow<kRadius> rowsAround(int y, const RowAt& rowAt) {
  RowWindow<kRadius> rows;
  for (int i = 0; i <= 2 * kRadius; ++i) rows[i] = rowAt(y - kRadius + i);
  return rows;
}

// Hands out the rows of a scratch plane, each once.
class RowSupply {
 public:
  explicit RowSupply(Plane<uint8_t> scratch) : rest_(scratch) {}

  Plane<uint8_t> take(int count) {
    const Plane<uint8_t> taken = rest_.crop({0, 0, rest_.width, count});
    rest_ = rest_.crop({0, count, rest_.width, rest_.height});
    return taken;
  }
  uint8_t* takeRow() { return take(1).data; }

 private:
  Plane<uint8_t> rest_;
};

// Holds the latest rows of a taller image, addressed by their number in that image.
class RowRing {
 public:
  explicit RowRing(Plane<uint8_t> slots) : slots_(slots) {}

  // Rows down to minus the number of slots are valid.
  uint8_t* operator()(int y) const { return slots_.row((y + slots_.height) % slots_.height); }

 private:
  Plane<uint8_t> slots_;
};

}  // namespace zelvorin::enhance
