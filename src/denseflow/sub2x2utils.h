// The pyramid of exact halves that HornSchunckFlow and TvL2ExFlow work on.
#pragma once

#include <span>

#include "denseflow/engine.h"

namespace zelvorin::denseflow {

// Fills `levels` from the start and returns the index of the coarsest one built. Level 0 shares the image, level 1 is
// always built, and further ones while they fit `levels` and keep 625 pixels.
int buildHalvingPyramid(const Mat& image, std::span<Mat> levels);

// A view of `size`, without padding, over the start of a continuous buffer. All levels share one buffer this way.
inline Mat packedView(Mat& buffer, Size size) { return Mat(size.height, size.width, buffer.type(), buffer.data); }

// Doubles a flow component in size and value into the rows x cols elements of dst. An odd last row or column repeats
// its neighbour. src may be a packed view over the start of dst's buffer.
void upscale2x2(const Mat& src, Mat& dst, int rows, int cols);

// Carries a flow component from its packed view of size `coarse` to that of size `fine`.
void upscaleInPlace(Mat& buffer, Size coarse, Size fine);

}  // namespace zelvorin::denseflow
