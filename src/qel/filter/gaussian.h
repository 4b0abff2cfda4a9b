#pragma once

#include "qel/mat.h"

namespace zelvorin::qel {

// Makes dst a row of n unnormalised Gaussian taps, k32F or k64F. Whatever n, they are sampled from -1 to 1 (an even
// n stops one tap short), so `sigma` is relative to the kernel's radius.
void gaussian1D(Mat& dst, int dsttype, int n, double sigma);

// Smooths a k32F image of at least three columns by a normalised 3 x 3 Gaussian, with reflect-101 edges. dst may be
// src.
void gs3x3_32f(const Mat& src, Mat& dst, double sigma);

}  // namespace zelvorin::qel
