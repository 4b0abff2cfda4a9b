/*
 * Computes image derivatives with small separable filters. The 3 x 3 Sobel functions for bytes
 * share forEachSobelRow, which prepares two scratch rows per image row and hands out dx and dy as
 * functions of x, so that callers evaluate, scale and store just what they need. runHor and runVer
 * do the same filter for several element types, and centralDifference serves the four functions
 * without smoothing.
 */
#include "qel/filter/sobel.h"

#include "qel/alloc.h"
#include "qel/kernel_support.h"
#include "runtime/wide_vectors.h"

namespace zelvorin::qel {
namespace {

// A scratch row that can be read one element past either end.
template <typename T>
class PaddedRow {
 public:
  // The two extra elements are the ones at -1 and width. They hold nothing useful until fillEnds
  // has run, which must follow the filling of the row itself.
  explicit PaddedRow(int width) : width_(width), storage_(static_cast<size_t>(width) + 2) {}

  T* data() { return storage_.data() + 1; }
  void fillEnds(BorderType borderType) {
    for (const int x : {-1, width_}) data()[x] = data()[borderIndex(x, width_, borderType)];
  }

 private:
  int width_;
  Scratch<T> storage_;
};

// Calls emit(y, dx, dy) for each of the rows of a k8U image, where dx(x) and dy(x) give the unscaled responses.
template <typename Emit>
void forEachSobelRow(const Mat& src, Range rows, BorderType borderType, const Emit& emit) {
  const int width = src.cols;
  PaddedRow<int16_t> smoothedRow(width);
  PaddedRow<int16_t> differenceRow(width);
  int16_t* smoothed = smoothedRow.data();
  int16_t* difference = differenceRow.data();
  const auto dx = [smoothed](int x) { return static_cast<int16_t>(smoothed[x + 1] - smoothed[x - 1]); };
  const auto dy = [difference](int x) {
    return static_cast<int16_t>(difference[x - 1] + 2 * difference[x] + difference[x + 1]);
  };

  // Neighbouring rows come from the whole image and not just from `rows`, so stripes processed
  // separately join without a seam. dx and dy read scratch rows that the next pass overwrites, so
  // they are valid only during emit.
  for (int y = rows.start; y < rows.end; ++y) {
    const uint8_t* above = src.ptr(borderIndex(y - 1, src.rows, borderType));
    const uint8_t* centre = src.ptr(y);
    const uint8_t* below = src.ptr(borderIndex(y + 1, src.rows, borderType));
    // One scratch row is smoothed across rows and still has to be differenced along x; the other
    // is differenced and still has to be smoothed. For bytes either response stays within +-1020,
    // well inside 16 bits.
    for (int x = 0; x < width; ++x) smoothed[x] = static_cast<int16_t>(above[x] + 2 * centre[x] + below[x]);
    for (int x = 0; x < width; ++x) difference[x] = static_cast<int16_t>(below[x] - above[x]);
    smoothedRow.fillEnds(borderType);
    differenceRow.fillEnds(borderType);
    emit(y, dx, dy);
  }
}

// __restrict promises that `out` overlaps nothing valueAt reads. Functions whose output may be the
// source therefore read from a separate source.
template <typename T, typename Value>
void generateRow(T* __restrict out, int width, Value valueAt) {
  for (int x = 0; x < width; ++x) out[x] = valueAt(x);
}

template <typename T>
using Derivative = std::conditional_t<std::is_same_v<T, float>, float, int16_t>;

// Small integers are added as int and narrowed at the end. The result is up to four times an
// element, so 8191 gives 32764 and still fits.
template <typename T>
Derivative<T> smooth121(T before, T centre, T after) {
  return static_cast<Derivative<T>>(before + 2 * centre + after);
}

// Integer division drops the fraction towards zero: 15 gives 1 and -15 gives -1. The rounding in
// `eighth` differs.
int16_t eighthOfDifference(int16_t after, int16_t before) { return static_cast<int16_t>((after - before) / 8); }
float eighthOfDifference(float after, float before) { return (after - before) * 0.125f; }

template <typename T>
void smoothAlongRow(const T* in, Derivative<T>* out, int width) {
  const int last = width - 1;
  // The limits on the indices also cover a width of 1, where both end lines write the same element
  // from in[0] alone.
  out[0] = smooth121(in[0], in[0], in[std::min(1, last)]);
  for (int x = 1; x < last; ++x) out[x] = smooth121(in[x - 1], in[x], in[x + 1]);
  out[last] = smooth121(in[std::max(last - 1, 0)], in[last], in[last]);
}

enum class Axis { kX, kY };

// Failures name the public function, which the caller passes as `origin`.
void centralDifference(const Mat& src, Mat& dst, Axis axis, float interiorScale, const Origin& origin) {
  if (src.type() != DataDepth<float>::value) failAssertion("src.type() == DataDepth<T>::value", origin);
  const Mat source = createApartFrom(src, dst, src.size(), k32F);
  if (source.empty()) return;
  const int length = axis == Axis::kX ? source.cols : source.rows;
  // With a single column or row, in[1] would lie outside the image.
  if (length == 1) return dst.fillBytes(0);

  const auto subtract = [](const float* after, const float* before, float scale, float* out, int count) {
    generateRow(out, count, [=](int x) { return (after[x] - before[x]) * scale; });
  };
  const int last = length - 1;
  for (int y = 0; y < source.rows; ++y) {
    float* out = dst.ptr<float>(y);
    if (axis == Axis::kX) {
      const float* in = source.ptr<float>(y);
      out[0] = in[1] - in[0];
      // For a length of 2 the count is 0, and both elements come from the one-sided differences.
      subtract(in + 2, in, interiorScale, out + 1, length - 2);
      out[last] = in[last] - in[last - 1];
    } else {
      // At the first and last row one of the two clamped rows is y itself, which leaves the
      // one-sided difference. With scale 0.5, rows of 10, 14 and 20 give 4, 5 and 6.
      subtract(source.ptr<float>(std::min(y + 1, last)), source.ptr<float>(std::max(y - 1, 0)),
               y == 0 || y == last ? 1 : interiorScale, out, source.cols);
    }
  }
}

// A Sobel response in gray levels a pixel.
int16_t eighth(int16_t response) { return static_cast<int16_t>(static_cast<int16_t>(response + 4) >> 3); }

// Writes the gradients as bytes, and shows each row's responses to `visit` as well.
template <typename Visit>
void forEachGradientRow(const Mat& src, Mat& gx, Mat& gy, const Visit& visit) {
  // A full step gives 128, which must not wrap to the opposite sign.
  const auto asByte = [](int16_t gradient) { return static_cast<int8_t>(std::min<int16_t>(gradient, INT8_MAX)); };
  // Only the upper end needs a limit: a response of 1020 becomes 1024 >> 3 = 128, while -1020
  // becomes -1016 >> 3 = -127.
  const auto writeRow = [&](int y, auto dx, auto dy) {
    generateRow(gx.ptr<int8_t>(y), src.cols, [=](int x) { return asByte(eighth(dx(x))); });
    generateRow(gy.ptr<int8_t>(y), src.cols, [=](int x) { return asByte(eighth(dy(x))); });
    visit(y, dx, dy);
  };
  // Each stripe has scratch rows of its own and writes only its own output rows. `visit` has to
  // keep to row y for the same reason.
  forRowStripes(src.size(), [&](Range rows) {
    withWideVectors([&] { forEachSobelRow(src, rows, BorderType::kReplicate, writeRow); });
  });
}

}  // namespace

void spatialGradient3x3(const Mat& src, Mat& dx, Mat& dy, BorderType borderType) {
  const Mat source = src;  // an output may be src
  for (Mat* output : {&dx, &dy}) {
    if (!output->isUnwanted()) output->create(source.size(), k16S);
  }
  if (source.empty()) return;
  if (borderType != BorderType::kReflect101) borderType = BorderType::kReplicate;
  withWideVectors([&] {
    forEachSobelRow(source, {0, source.rows}, borderType, [&](int y, auto alongX, auto alongY) {
      if (!dx.isUnwanted()) generateRow(dx.ptr<int16_t>(y), source.cols, alongX);
      if (!dy.isUnwanted()) generateRow(dy.ptr<int16_t>(y), source.cols, alongY);
    });
  });
}

template <typename T>
void runHor(const Mat& src, Mat& dst) {
  QEL_ASSERT(src.type() == DataDepth<T>::value);
  const Mat source = createApartFrom(src, dst, src.size(), DataDepth<Derivative<T>>::value);
  if (source.empty()) return;
  PaddedRow<Derivative<T>> row(source.cols);
  Derivative<T>* sums = row.data();
  for (int y = 0; y < source.rows; ++y) {
    const T* above = source.ptr<T>(clampIndex(y - 1, source.rows));
    const T* centre = source.ptr<T>(y);
    const T* below = source.ptr<T>(clampIndex(y + 1, source.rows));
    // Smoothing across rows comes first, so one padded row is enough for the difference along x.
    generateRow(sums, source.cols, [=](int x) { return smooth121(above[x], centre[x], below[x]); });
    row.fillEnds(BorderType::kReplicate);
    generateRow(dst.ptr<Derivative<T>>(y), source.cols,
                [=](int x) { return eighthOfDifference(sums[x + 1], sums[x - 1]); });
  }
}

template <typename T>
void runVer(const Mat& src, Mat& dst) {
  QEL_ASSERT(src.type() == DataDepth<T>::value);
  const Mat source = createApartFrom(src, dst, src.size(), DataDepth<Derivative<T>>::value);
  if (source.empty()) return;
  const size_t width = source.cols;
  Scratch<Derivative<T>> ring(3 * width);
  // The three rows in use take different slots by their number modulo 3. Beyond the edges
  // clampIndex repeats the end row, so in an image of one row above and below are the same and the
  // result is 0.
  const auto smoothed = [&](int y) { return ring.data() + clampIndex(y, source.rows) % 3 * width; };

  smoothAlongRow(source.ptr<T>(0), smoothed(0), source.cols);
  for (int y = 0; y < source.rows; ++y) {
    // This overwrites row y - 2, so it has to come after the output of row y - 1.
    if (y + 1 < source.rows) smoothAlongRow(source.ptr<T>(y + 1), smoothed(y + 1), source.cols);
    const Derivative<T>* above = smoothed(y - 1);
    const Derivative<T>* below = smoothed(y + 1);
    generateRow(dst.ptr<Derivative<T>>(y), source.cols, [=](int x) { return eighthOfDifference(below[x], above[x]); });
  }
}

// The templates are defined here and not in the header, so another element type needs its own
// line.
template void runHor<uint8_t>(const Mat&, Mat&);
template void runHor<int16_t>(const Mat&, Mat&);
template void runHor<float>(const Mat&, Mat&);
template void runVer<uint8_t>(const Mat&, Mat&);
template void runVer<int16_t>(const Mat&, Mat&);
template void runVer<float>(const Mat&, Mat&);

void SobelHori3x1_32f(const Mat& src, Mat& dst) { centralDifference(src, dst, Axis::kX, 0.5f, QEL_HERE); }
void SobelVert1x3_32f(const Mat& src, Mat& dst) { centralDifference(src, dst, Axis::kY, 0.5f, QEL_HERE); }
void SobelHori3x1_32f2(const Mat& src, Mat& dst) { centralDifference(src, dst, Axis::kX, 1, QEL_HERE); }
void SobelVert1x3_32f2(const Mat& src, Mat& dst) { centralDifference(src, dst, Axis::kY, 1, QEL_HERE); }

void calcGradients(const Mat& src, Mat& gx, Mat& gy) {
  QEL_ASSERT(gx.sameSize(src) && gy.sameSize(src));
  if (src.empty()) return;
  QEL_ASSERT(gx.type() == k8S && gy.type() == k8S);
  forEachGradientRow(src, gx, gy, [](int, auto, auto) {});
}

void calcGradientWeights(const Mat& src, Mat& gx, Mat& gy, Mat& weight, uint32_t k) {
  QEL_ASSERT(gx.sameSize(src) && gy.sameSize(src) && weight.sameSize(src));
  if (src.empty()) return;
  QEL_ASSERT(gx.type() == k8S && gy.type() == k8S && weight.type() == k32F);

  // In double, since 4 * k could wrap in 32 bits.
  const double flatDenominator = 4.0 * k;
  forEachGradientRow(src, gx, gy, [&](int y, auto dx, auto dy) {
    generateRow(weight.ptr<float>(y), src.cols, [=](int x) {
      // The weight uses the response before it is limited to a byte, so 128 counts as 128 although
      // gx stores 127. With k = 10, responses of 3 and 4 give 1 / (40 + 25). A flat pixel has a
      // finite weight only if k is positive.
      const int alongX = eighth(dx(x));
      const int alongY = eighth(dy(x));
      return 1 / static_cast<float>(flatDenominator + (alongX * alongX + alongY * alongY));
    });
  });
}

}  // namespace zelvorin::qel
