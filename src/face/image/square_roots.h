// The integer squares and square roots behind the normalisation of a window.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace zelvorin::face {

// Rounded down; exact below 2^60.
constexpr uint32_t isqrt64(uint64_t value) {
  uint32_t root = 0;
  uint32_t remainder = 0;
  for (int shift = 62; shift >= 0; shift -= 2) {
    remainder = remainder * 4 + static_cast<uint32_t>((value >> shift) & 3);
    const uint32_t trial = 4 * root + 1;
    const bool fits = remainder >= trial;
    if (fits) remainder -= trial;
    root = 2 * root + fits;
  }
  return root;
}

inline constexpr std::array<uint32_t, 256> squaresTable = [] {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < table.size(); ++i) table[i] = i * i;
  return table;
}();

// 16 times the square root of the index, rounded down.
inline constexpr std::array<int32_t, 256> sqrtTable16 = [] {
  std::array<int32_t, 256> table{};
  for (uint32_t i = 0; i < table.size(); ++i) table[i] = static_cast<int32_t>(isqrt64(256 * i));
  return table;
}();

// The root of the leading seven or eight bits, so up to 1.2 % low; -1 for a negative value. The cascades were trained
// with this error.
constexpr int32_t isqrtByTable(int32_t value) {
  if (value < 0) return -1;
  const int droppedPairs = (static_cast<int>(std::bit_width(static_cast<uint32_t>(value) >> 8)) + 1) / 2;
  return (sqrtTable16[value >> (2 * droppedPairs)] << droppedPairs) >> 4;
}

}  // namespace zelvorin::face
