#pragma once

#include <cstdint>

#include "runtime/plane.h"

namespace zelvorin::inline runtime {

// Starts loading a small patch of a large image. Its rows lie too far apart for the processor to foresee them.
inline void prefetchPatch(Plane<const uint8_t> image, const ImageRect& patch) {
  constexpr int kCacheLineBytes = 64;
  const ImageRect inside = clipTo(patch, image.bounds());
  if (inside.empty()) return;
  for (int y = inside.top; y < inside.bottom; ++y) {
    for (int x = inside.left; x < inside.right - 1; x += kCacheLineBytes) __builtin_prefetch(image.row(y) + x);
    __builtin_prefetch(image.row(y) + inside.right - 1);
    asm volatile("");  // or the compiler finds the function to have no effect, and drops its calls
  }
}

}  // namespace zelvorin::inline runtime
