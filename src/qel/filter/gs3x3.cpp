/*
 * Smooths a float image in two passes with the same three taps. Each source row is smoothed along
 * x into a ring of three double rows, and each output row then combines the three ring rows around
 * it, so rounding to float happens once, at the end.
 */
#include "qel/alloc.h"
#include "qel/filter/gaussian.h"
#include "qel/geometry/border.h"
#include "qel/kernel_support.h"
#include "runtime/wide_vectors.h"

namespace zelvorin::qel {
namespace {

constexpr int SZ = 3;  // taps

struct SymmetricTaps {
  double side;
  double centre;

  double operator()(double before, double middle, double after) const {
    return side * (before + after) + centre * middle;
  }
};

// The Mat wraps the local array, so the taps arrive there only because gaussian1D asks for the
// same 1 x 3 k64F shape. Sigma 1 gives 0.607, 1, 0.607, which become 0.274, 0.452, 0.274; sigma 0
// gives 0, 1, 0 and leaves the image unchanged.
SymmetricTaps normalisedTaps(double sigma) {
  double taps[SZ];
  Mat kernel(1, SZ, k64F, taps);
  gaussian1D(kernel, k64F, SZ, sigma);
  const double scale = 1 / (2 * taps[0] + taps[1]);
  return {taps[0] * scale, taps[1] * scale};
}

void smoothAlongRow(const float* in, double* out, int width, SymmetricTaps taps) {
  const int last = width - 1;
  // Reflect-101 mirrors about the end pixel without repeating it, so in[1] stands on both sides.
  out[0] = taps(in[1], in[0], in[1]);
  for (int x = 1; x < last; ++x) out[x] = taps(in[x - 1], in[x], in[x + 1]);
  out[last] = taps(in[last - 1], in[last], in[last - 1]);
}

void smoothAcrossRows(const double* above, const double* centre, const double* below, float* out, int width,
                      SymmetricTaps taps) {
  for (int x = 0; x < width; ++x) out[x] = saturateToFloat(taps(above[x], centre[x], below[x]));
}

}  // namespace

void gs3x3_32f(const Mat& src, Mat& dst, double sigma) {
  using T = float;
  QEL_ASSERT(src.type() == DataDepth<T>::value);
  QEL_ASSERT(src.cols >= SZ);
  dst.create(src.size(), k32F);
  if (src.empty()) return;

  // A row enters the ring before the row above it is written, so dst may be src.
  const size_t width = src.cols;
  Scratch<double> ring(SZ * width);
  const auto smoothed = [&](int y) { return &ring[borderIndex(y, src.rows, BorderType::kReflect101) % SZ * width]; };
  const SymmetricTaps taps = normalisedTaps(sigma);
  withWideVectors([&] {
    smoothAlongRow(src.ptr<T>(0), smoothed(0), src.cols, taps);
    for (int y = 0; y < src.rows; ++y) {
      // Row y + 1 takes the slot of row y - 2, which no later output row needs.
      if (y + 1 < src.rows) smoothAlongRow(src.ptr<T>(y + 1), smoothed(y + 1), src.cols, taps);
      smoothAcrossRows(smoothed(y - 1), smoothed(y), smoothed(y + 1), dst.ptr<T>(y), src.cols, taps);
    }
  });
}

}  // namespace zelvorin::qel
