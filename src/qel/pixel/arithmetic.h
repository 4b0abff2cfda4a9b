// Element-wise arithmetic on 32-bit float images of any channel count. Two sources must agree in size and type; dst
// is created like them and may be one of them.
#pragma once

#include "qel/mat.h"

namespace zelvorin::qel {

void add32f(const Mat& src1, const Mat& src2, Mat& dst);
void subtract32f(const Mat& src1, const Mat& src2, Mat& dst);

// The scale is saturated to a float, and the product is taken in float.
void scale32f(const Mat& src, Mat& dst, double scale);

// src1 * alpha + src2 * beta + gamma, taken in double and saturated to the float range.
void addWeighted_(const Mat& src1, const Mat& src2, Mat& dst, double alpha, double beta, double gamma);

}  // namespace zelvorin::qel
