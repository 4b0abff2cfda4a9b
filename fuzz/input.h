// Turns a fuzzer's bytes into arguments. Uniformly random numbers would rarely get past the first check, so most values
// are a sensible one, varied a little, a lot, or to an extreme.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <span>

#include "include/zelvorin_fuse.h"

namespace zelvorin::fuzz {

// Reports a broken promise as a crash, which makes the fuzzer keep the input.
inline void require(bool holds, const char* promise) {
  if (holds) return;
  std::fprintf(stderr, "Broken promise: %s\n", promise);
  std::abort();
}

// Gives zeros once the bytes are used up.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : rest_(data, size) {}

  bool empty() const { return rest_.empty(); }
  std::span<const uint8_t> rest() const { return rest_; }

  template <typename T>
  T any() {
    T value = {};
    const size_t count = std::min(sizeof(T), rest_.size());
    if (count > 0) std::memcpy(&value, rest_.data(), count);
    rest_ = rest_.subspan(count);
    return value;
  }

  bool flag() { return below(2) != 0; }
  // From 0 to limit - 1, in as few bytes as that takes.
  int below(size_t limit) {
    return static_cast<int>((limit <= 0x100     ? any<uint8_t>()
                             : limit <= 0x10000 ? any<uint16_t>()
                                                : any<uint32_t>()) %
                            limit);
  }

  template <typename Choices>
  auto& oneOf(Choices& choices) {
    return choices[below(std::size(choices))];
  }

  // An enumerator before Enum::kCount.
  template <typename Enum>
  Enum choice() {
    return static_cast<Enum>(below(static_cast<size_t>(Enum::kCount)));
  }

  void vary(uint32_t& value) {
    static constexpr uint32_t kExtremes[] = {0,       1,       2,          0x7FFF,     0x8000,     0xFFFF,
                                             0x10000, 1 << 24, 0x3FFFFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    switch (below(5)) {
      case 0: break;
      case 1: value += any<int8_t>(); break;
      case 2: value += any<int16_t>() / 16; break;
      case 3: value = oneOf(kExtremes); break;
      default: value = any<uint32_t>();
    }
  }
  void vary(int32_t& value) { vary(reinterpret_cast<uint32_t&>(value)); }

  void vary(float& value) {
    using Limits = std::numeric_limits<float>;
    static constexpr float kExtremes[] = {0,
                                          1,
                                          -1,
                                          Limits::denorm_min(),
                                          1e-20f,
                                          1e-4f,
                                          1e4f,
                                          3e9f,
                                          -1e20f,
                                          Limits::max(),
                                          Limits::infinity(),
                                          Limits::quiet_NaN()};
    switch (below(7)) {
      case 0: break;
      case 1: value *= 1 + any<int8_t>() / 512.0f; break;
      case 2: value *= any<int8_t>() / 16.0f; break;
      case 3: value += any<int8_t>() / 1024.0f; break;
      case 4: value += any<int8_t>() / 4.0f; break;
      case 5: value = oneOf(kExtremes); break;
      default: value = any<float>();
    }
  }

  void vary(::ImageRect& rect) {
    for (int32_t* side : {&rect.left, &rect.top, &rect.right, &rect.bottom}) vary(*side);
  }

  void vary(ImageSizeInfo& size) {
    for (uint32_t* side : {&size.activeWidth, &size.activeHeight, &size.imageWidth, &size.imageHeight}) vary(*side);
  }

  // One of the floats that some bytes consist of.
  void varyFloatIn(std::span<uint8_t> bytes) {
    uint8_t* word = &bytes[below(bytes.size() / sizeof(float)) * sizeof(float)];
    float value = 0;
    std::memcpy(&value, word, sizeof(value));
    vary(value);
    std::memcpy(word, &value, sizeof(value));
  }

  template <typename T>
  T near(T value) {
    vary(value);
    return value;
  }

 private:
  std::span<const uint8_t> rest_;
};

}  // namespace zelvorin::fuzz
