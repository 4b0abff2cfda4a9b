/*
 * Fills a one-row matrix with Gaussian taps that are computed in double and narrowed only when
 * stored as float.
 */
#include "qel/filter/gaussian.h"

#include <cmath>

#include "qel/kernel_support.h"

namespace zelvorin::qel {

void gaussian1D(Mat& dst, int dsttype, int n, double sigma) {
  QEL_ASSERT(dsttype == 5 || dsttype == 6);
  dst.create(1, n, dsttype);
  // Lengths 5 and 4 both give 4 and so a step of 0.5: x runs from -1 to 1 for the first and from
  // -1 to 0.5 for the second.
  const int evenLength = n & ~1;
  const double exponentScale = -0.5 / (sigma * sigma);
  const auto tap = [&](int i) {
    // A Gaussian without width is an impulse.
    if (evenLength == 0 || !std::isfinite(exponentScale)) return i == n / 2 ? 1.0 : 0.0;
    const double x = 2.0 / evenLength * i - 1;
    return std::exp(exponentScale * (x * x));
  };
  for (int i = 0; i < n; ++i) {
    if (dsttype == k32F) {
      dst.ptr<float>()[i] = saturateToFloat(tap(i));
    } else {
      dst.ptr<double>()[i] = tap(i);
    }
  }
}

}  // namespace zelvorin::qel
