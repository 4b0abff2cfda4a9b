// The kernels behind remap. They read fixed-point maps of dst's size: `xy` k16SC2 and `fxy` k16U.
#pragma once

#include "qel/geometry/remap.h"

namespace zelvorin::qel {

constexpr int kFractionBits = 5;
constexpr int kFractionSteps = 1 << kFractionBits;
constexpr int kFractionPairs = kFractionSteps * kFractionSteps;

using NearestKernel = void (*)(const Mat& src, Mat& dst, const Mat& xy, BorderType borderType,
                               const Scalar& borderValue);
using BilinearKernel = void (*)(const Mat& src, Mat& dst, const Mat& xy, const Mat& fxy, BorderType borderType,
                                const Scalar& borderValue);

// Null for a depth that is not served.
NearestKernel nearestKernel(int depth);
BilinearKernel bilinearKernel(int depth);

}  // namespace zelvorin::qel
