/*
 * Builds image pyramids by halving and carries a flow component from one level to the next finer
 * one within a single buffer.
 */
#include "denseflow/sub2x2utils.h"

#include <algorithm>

#include "qel/error.h"
#include "qel/filter/pyramids.h"

namespace zelvorin::denseflow {
namespace {

constexpr int kMinLevelPixels = 625;

}  // namespace

int buildHalvingPyramid(const Mat& image, std::span<Mat> levels) {
  const auto sizeAt = [&](int level) { return Size{image.cols >> level, image.rows >> level}; };
  levels[0] = image;
  // The body runs before the size test, so `levels` needs at least two entries. With room for it,
  // a 100 x 100 image gets 50 x 50 and 25 x 25 (625 pixels), stops before 12 x 12 and returns 2.
  int top = 0;
  do {
    ++top;
    qel::pyrDown(levels[top - 1], levels[top], sizeAt(top), qel::BorderType::kReflect101);
  } while (top + 1 < std::ssize(levels) && sizeAt(top + 1).area() >= kMinLevelPixels);
  return top;
}

void upscale2x2(const Mat& src, Mat& dst, int rows, int cols) {
  QEL_ASSERT(rows >= 2 && cols >= 2);
  // Going upwards and writing the lower row of each pair first, no source row is overwritten before it is read.
  for (int y = rows / 2 - 1; y >= 0; --y) {
    const float* coarse = src.ptr<float>(y);
    float* lower = dst.ptr<float>(2 * y + 1);
    // Values double because displacements are in pixels: 1.5 coarse pixels are 3 fine ones.
    for (int x = 0; x < cols / 2; ++x) lower[2 * x] = lower[2 * x + 1] = 2 * coarse[x];
    if (cols % 2 != 0) lower[cols - 1] = lower[cols - 2];
    std::copy_n(lower, cols, dst.ptr<float>(2 * y));
  }
  if (rows % 2 != 0) std::copy_n(dst.ptr<float>(rows - 2), cols, dst.ptr<float>(rows - 1));
}

void upscaleInPlace(Mat& buffer, Size coarse, Size fine) {
  Mat target = packedView(buffer, fine);
  upscale2x2(packedView(buffer, coarse), target, fine.height, fine.width);
}

}  // namespace zelvorin::denseflow
