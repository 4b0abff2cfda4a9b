// The vocabulary of the fusion masks: their values, and the loop that applies a rule to every pixel.
#pragma once

#include <cassert>
#include <cstdint>

#include "runtime/plane.h"
#include "runtime/wide_vectors.h"

namespace zelvorin::fusion {

using Mask = Plane<uint8_t>;
using ConstMask = Plane<const uint8_t>;

constexpr uint8_t kMaskClear = 0;        // keeps the wider camera's pixel
constexpr uint8_t kMaskRing = 127;       // a set region may still grow here
constexpr uint8_t kMaskUndecided = 128;  // left to the graph cut
constexpr uint8_t kMaskSet = 255;        // takes the narrower camera's detail, or marks a pixel

constexpr uint8_t setIf(bool condition) { return condition ? kMaskSet : kMaskClear; }

// The part of `rect` inside `plane`; the whole plane for a null rectangle.
inline ImageRect areaOf(ConstMask plane, const ImageRect* rect) {
  return rect != nullptr ? clipTo(*rect, plane.bounds()) : plane.bounds();
}

template <typename Rule, typename... Input>
void updateRow(uint8_t* __restrict row, int width, Rule rule, const Input*... inputs) {
  for (int x = 0; x < width; ++x) row[x] = static_cast<uint8_t>(rule(row[x], inputs[x]...));
}

// Replaces each pixel by rule(pixel, the inputs' pixels...). The inputs are at least as large as `plane` and do not
// overlap it. Let the rule capture by value, and the loop vectorises.
template <typename Rule, typename... Input>
void updatePixels(Mask plane, const Rule& rule, Plane<Input>... inputs) {
  assert(((inputs.width >= plane.width && inputs.height >= plane.height) && ...));
  withWideVectors([&] {
    for (int y = 0; y < plane.height; ++y) updateRow(plane.row(y), plane.width, rule, inputs.row(y)...);
  });
}

// The number of pixels for which test(pixel, the other planes' pixels...) holds.
template <typename Test, typename... Input>
int countPixels(ConstMask plane, const Test& test, Plane<Input>... others) {
  int total = 0;
  withWideVectors([&] {
    int count = 0;
    for (int y = 0; y < plane.height; ++y) {
      for (int x = 0; x < plane.width; ++x) count += test(plane.row(y)[x], others.row(y)[x]...) ? 1 : 0;
    }
    total = count;
  });
  return total;
}

}  // namespace zelvorin::fusion
