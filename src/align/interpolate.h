#pragma once

#include <cstdint>

namespace zelvorin::align {

// In 1/256 of a level, like the fraction.
constexpr uint16_t mixBytes(uint16_t first, uint16_t second, uint16_t fraction) {
  return static_cast<uint16_t>((first << 8) + (second - first) * fraction);
}

// Of four bytes, rounded down. The fractions run from 0 to 256.
// Mixing the high and the low bytes of the two rows apart keeps all in 16-bit lanes.
constexpr uint8_t interpolateBilinear(uint16_t topLeft, uint16_t topRight, uint16_t bottomLeft, uint16_t bottomRight,
                                      uint16_t across, uint16_t down) {
  const uint16_t top = mixBytes(topLeft, topRight, across);
  const uint16_t bottom = mixBytes(bottomLeft, bottomRight, across);
  const uint16_t high = mixBytes(top >> 8, bottom >> 8, down);
  const uint16_t low = mixBytes(top & 0xFF, bottom & 0xFF, down);
  return static_cast<uint8_t>(static_cast<uint16_t>(high + (low >> 8)) >> 8);
}

}  // namespace zelvorin::align
