// Rounding and saturating conversion. Every function here is defined for every input, NaN and infinities included,
// and gives the same answer on every processor.
#pragma once

#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

namespace zelvorin::inline runtime {

// An integer clamped to the range of To.
template <std::integral To, std::integral From>
constexpr To saturate(From value) {
  using Limits = std::numeric_limits<To>;
  if (std::cmp_less(value, Limits::min())) return Limits::min();
  if (std::cmp_greater(value, Limits::max())) return Limits::max();
  return static_cast<To>(value);
}

// Rounds towards zero and clamps to the range of To. NaN gives 0.
template <std::integral To = int32_t, std::floating_point From>
constexpr To truncateTo(From value) {
  using Limits = std::numeric_limits<To>;
  if (value >= static_cast<From>(Limits::max())) return Limits::max();
  if (value > static_cast<From>(Limits::min())) return static_cast<To>(value);
  return value < 0 ? Limits::min() : To{0};
}

// Rounds to the nearest integer, halves away from zero. This is what "round" means throughout the library.
template <std::integral To = int32_t, std::floating_point From>
inline To roundTo(From value) {
  // Adding the largest number below one half is exact where adding one half is not, and needs no library call.
  constexpr From kJustBelowHalf = From{0.5} - std::numeric_limits<From>::epsilon() / 4;
  return truncateTo<To>(value + std::copysign(kJustBelowHalf, value));
}

template <std::integral To = int32_t, std::floating_point From>
inline To floorTo(From value) {
  return truncateTo<To>(std::floor(value));
}

template <std::integral To = int32_t, std::floating_point From>
inline To ceilTo(From value) {
  return truncateTo<To>(std::ceil(value));
}

// saturate<uint8_t>, in the form that vectorises best.
constexpr uint8_t clampToByte(int32_t value) { return static_cast<uint8_t>(std::min(std::max(value, 0), 255)); }

// The nearest valid index of an axis of `length` samples, which must be at least 1.
constexpr int clampIndex(int index, int length) { return std::min(std::max(index, 0), length - 1); }

// For values that are not negative.
template <std::integral T>
constexpr T divideRoundingUp(T value, std::type_identity_t<T> divisor) {
  return (value + divisor - 1) / divisor;
}

// The next multiple of `multiple`, for values that are not negative.
template <std::integral T>
constexpr T alignUp(T value, std::type_identity_t<T> multiple) {
  return divideRoundingUp(value, multiple) * multiple;
}

// The exact integer square root, rounded down.
inline uint32_t floorSqrt(uint64_t value) {
  uint64_t root = truncateTo<uint32_t>(std::sqrt(static_cast<double>(value)));
  if (root * root > value) --root;  // above 2^53 the conversion to double may have rounded up
  return static_cast<uint32_t>(root);
}

template <typename T>
T loadUnaligned(const void* source) {
  T value;
  std::memcpy(&value, source, sizeof(T));
  return value;
}

template <typename T>
void storeUnaligned(void* destination, const T& value) {
  std::memcpy(destination, &value, sizeof(T));
}

}  // namespace zelvorin::inline runtime
