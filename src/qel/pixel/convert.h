#pragma once

#include "qel/mat.h"

namespace zelvorin::qel {

// dst = src * alpha + beta, rounded and saturated to the depth of `rtype`. dst may be src. Besides the plain copy,
// these are served and any other conversion is fatal: every depth to k32F, k32F to k8U without scaling, and k16S to
// k8U with scaling.
void convertTo(const Mat& src, Mat& dst, int rtype, double alpha = 1, double beta = 0);

}  // namespace zelvorin::qel
