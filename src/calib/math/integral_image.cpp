/*
 * Builds an integral image in one pass from top to bottom: each entry is the running sum of its
 * own row plus the finished entry above it. The two Status functions wrap that pass with argument
 * checks and allocation, and the one for raw pixels goes through the one for images. A failure is
 * printed and its status handed back in one step.
 */
#include "calib/math/integral_image.h"

#include <cstdio>

namespace zelvorin::calib {
namespace {

constexpr char kNullPointer[] = "NULL pointer error";

Status report(Status status, const char* problem, int line) {
  std::printf("%s, %s, line %d\n", problem, "algorithms/src/intergral_image", line);
  return status;
}

}  // namespace

void integralImage8u(Plane<const uint8_t> image, Plane<uint32_t> sums) {
  const int width = image.width;
  for (int y = 0; y < image.height; ++y) {
    const uint8_t* pixels = image.row(y);
    uint32_t* out = sums.row(y);
    uint32_t rowSum = 0;
    if (y == 0) {
      for (int x = 0; x < width; ++x) out[x] = rowSum += pixels[x];
    } else {
      const uint32_t* above = sums.row(y - 1);
#pragma GCC unroll 4
      // For the rows {1, 2} and {3, 4} the first gives 1, 3 and the second 1 + 3 = 4, 3 + 7 = 10.
      for (int x = 0; x < width; ++x) out[x] = above[x] + (rowSum += pixels[x]);
    }
  }
}

Status integralImageGray(MemHandle mem, const PlanarImage* image, PlaneBuffer<uint32_t>* sums) {
  if (image == nullptr || sums == nullptr) return report(Status::kBadArgument, kNullPointer, __LINE__);
  if (image->format != ZQ_COLOR_FMT_GRAY) {
    return report(Status::kBadArgument, "Image's format should be ZQ_COLOR_FMT_GRAY", __LINE__);
  }
  *sums = PlaneBuffer<uint32_t>(mem);
  // The caller's earlier buffer has already been replaced here, so a failed allocation does not
  // leave the old sums in place.
  if (failed(sums->allocate(image->width, image->height))) return report(Status::kOutOfMemory, kNullPointer, __LINE__);
  integralImage8u(image->luma(), sums->view());
  return Status::kOk;
}

Status integralImageFromBuffer(MemHandle mem, const uint8_t* pixels, int width, int height,
                               PlaneBuffer<uint32_t>* sums) {
  // The record has no read-only form; the pixels are only read.
  const PlanarImage image = grayImageOver({const_cast<uint8_t*>(pixels), width, height});
  return integralImageGray(mem, &image, sums);
}

}  // namespace zelvorin::calib
