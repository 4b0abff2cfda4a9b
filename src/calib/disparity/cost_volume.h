#pragma once

#include <cstddef>
#include <cstdint>

#include "calib/disparity/search.h"
#include "runtime/memory.h"

namespace zelvorin::calib {

// `depth` values for each pixel of the grid. Entry k belongs to the disparity maxDisparity - k. A pixel's entries are
// padded to whole vectors, so that loops over them need no tail; what the padding holds means nothing.
template <typename T>
class Volume {
 public:
  explicit Volume(MemHandle mem = kHeap) : entries_(mem) {}

  // The entries are uninitialised.
  Status allocate(int width, int height, int depth) {
    assert(depth >= 1 && depth <= kMaxDisparityCount);
    width_ = width;
    height_ = height;
    depth_ = depth;
    return entries_.allocate(int64_t{width} * height * paddedDepth());
  }

  int width() const { return width_; }
  int height() const { return height_; }
  int depth() const { return depth_; }
  int paddedDepth() const { return (depth_ + kLanes - 1) & -kLanes; }
  T* at(int x, int y) { return entries_.data() + offsetOf(x, y); }
  const T* at(int x, int y) const { return entries_.data() + offsetOf(x, y); }

 private:
  static constexpr int kLanes = 16;

  ptrdiff_t offsetOf(int x, int y) const { return (ptrdiff_t{y} * width_ + x) * paddedDepth(); }

  Buffer<T> entries_;
  int width_ = 0;
  int height_ = 0;
  int depth_ = 0;
};

using CostVolume = Volume<uint8_t>;

}  // namespace zelvorin::calib
