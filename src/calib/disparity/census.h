// Matching costs from 5 x 5 census codes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "calib/disparity/cost_volume.h"
#include "calib/disparity/search.h"
#include "runtime/task_pool.h"

namespace zelvorin::calib {

// A 25-bit code for each pixel: one bit per pixel of its window, the top left one highest, set where that pixel is at
// least the window's mean. The codes are kept as four planes of bytes, so that a vector compares many at once.
class CensusCodes {
 public:
  static constexpr int kBytes = 4;

  explicit CensusCodes(MemHandle mem = kHeap) : bytes_(mem) {}
  Status allocate(int width, int height) {
    width_ = width;
    height_ = height;
    return bytes_.allocate(int64_t{kBytes} * width * height);
  }

  int width() const { return width_; }
  int height() const { return height_; }
  ptrdiff_t pixelCount() const { return ptrdiff_t{width_} * height_; }
  // Byte `index` of every code, the lowest being 0, in raster order.
  uint8_t* plane(int index) { return bytes_.data() + index * pixelCount(); }
  const uint8_t* plane(int index) const { return bytes_.data() + index * pixelCount(); }
  // The code at y * width + x; 0 before the first pixel and after the last.
  uint32_t at(ptrdiff_t position) const;

 private:
  Buffer<uint8_t> bytes_;
  int width_ = 0;
  int height_ = 0;
};

// `codes` has the size of `gray`. Its three outermost rows and columns become 0.
void censusTransformBands(Plane<const uint8_t> gray, CensusCodes& codes, TaskPool* pool);

// Compares each grid pixel of the first image with three codes of the second, side by side across the search direction.
// The cost, at most 150, is the sum of the three Hamming distances plus three times the smallest. The first and the
// last row of the volume become 0; with `skip` nothing else is written.
void censusCostBands(const DisparitySearch& search, const CensusCodes& first, const CensusCodes& second,
                     CostVolume& volume, bool skip, TaskPool* pool);

}  // namespace zelvorin::calib
