// Inclusive integral images: entry (row, col) is the sum, modulo 2^32, of the pixels up to and including that row and
// column. There is no extra row or column of zeros.
#pragma once

#include <cstdint>

#include "runtime/memory.h"
#include "runtime/planar_image.h"

namespace zelvorin::calib {

using IntegralImage = Plane<const uint32_t>;

// `sums` has the size of `image`.
void integralImage8u(Plane<const uint8_t> image, Plane<uint32_t> sums);

// Allocates the sums of a gray image under `mem`. A null argument or another format gives kBadArgument; every failure
// is also reported on standard output.
Status integralImageGray(MemHandle mem, const PlanarImage* image, PlaneBuffer<uint32_t>* sums);
// The same for rows without padding.
Status integralImageFromBuffer(MemHandle mem, const uint8_t* pixels, int width, int height,
                               PlaneBuffer<uint32_t>* sums);

// The sum of the rectangle whose top left pixel is (row, col). Both must be at least 1.
inline uint32_t boxSum(IntegralImage sums, int row, int col, int rows, int cols) {
  const uint32_t* above = sums.row(row - 1) + (col - 1);
  const uint32_t* last = above + rows * sums.stride;
  return last[cols] - last[0] - above[cols] + above[0];
}

}  // namespace zelvorin::calib
