/*
 * Samples small windows of an 8-bit image in fixed point and computes the displacement that best
 * lines up two of them. The three samplers differ in how far apart their samples lie, and all
 * write 16-bit values through the Window they are given. WindowMatcher owns the memory behind two
 * such windows. The caller fills reference() and calls calcScharrDeriv() once, which leaves the
 * derivatives and their tensor behind. It can then fill current() and call compare() as often as
 * it likes against that same reference.
 */
#include "qel/features/lk_window.h"

#include <cmath>
#include <functional>
#include <limits>
#include <numeric>

#include "qel/geometry/linear_tap.h"
#include "qel/kernel_support.h"
#include "runtime/wide_vectors.h"

namespace zelvorin::qel {
namespace {

constexpr int kLanes = 8;
constexpr int kWindowScaleBits = 5;
constexpr size_t kRun = 32;
constexpr double kTensorScale = 1.0 / (1 << 20);

// A position as a pixel and the 14-bit weights of that pixel and its right, lower and lower right neighbours.
struct BilinearSampler {
  static constexpr int kWeightBits = 14;
  static constexpr int kShift = kWeightBits - kWindowScaleBits;

  explicit BilinearSampler(Point2f position) : x(floorTo(position.x)), y(floorTo(position.y)) {
    constexpr int kOne = 1 << kWeightBits;
    // Measured from the floor, the fraction is never negative: -0.25 gives pixel -1 and fraction
    // 0.75.
    const float right = position.x - std::floor(position.x);
    const float down = position.y - std::floor(position.y);
    w00 = roundTo<int16_t>((1 - right) * (1 - down) * kOne);
    w01 = roundTo<int16_t>(right * (1 - down) * kOne);
    w10 = roundTo<int16_t>((1 - right) * down * kOne);
    // Taking the remainder makes the weights add up to exactly 16384 despite rounding, so a flat
    // area keeps its value. Fractions 0.25 and 0.5 give 6144, 2048, 6144 and 2048.
    w11 = static_cast<int16_t>(kOne - w00 - w01 - w10);
  }

  int16_t blend(int p00, int p01, int p10, int p11) const {
    // Four pixels of 255 sum to 255 * 16384, and the shift by 9 leaves 8160 = 255 * 32, which fits
    // 16 bits. The added 256 rounds to nearest.
    return static_cast<int16_t>((w00 * p00 + w01 * p01 + w10 * p10 + w11 * p11 + (1 << (kShift - 1))) >> kShift);
  }

  // The sample a whole number of pixels further on.
  int16_t sampleClamped(GrayView image, int64_t dx, int64_t dy) const {
    // Offsets are added in 64 bits and saturated before clamping, so a far sample cannot wrap
    // round to the wrong edge.
    const auto inside = [](int64_t index, int length) { return clampIndex(saturate<int>(index), length); };
    const uint8_t* upper = image.row(inside(y + dy, image.height));
    const uint8_t* lower = image.row(inside(y + dy + 1, image.height));
    const int left = inside(x + dx, image.width);
    const int right = inside(x + dx + 1, image.width);
    return blend(upper[left], upper[right], lower[left], lower[right]);
  }

  int x;
  int y;
  int16_t w00, w01, w10, w11;
};

template <typename T>
void copyShortRow(const T* from, T* to, int count) {
  generateInBlocks<kLanes>(to, count, [=](ptrdiff_t x) { return from[x]; });
}

// A window's rows are too short for vectors, so its pixels are packed and blended as one long row. The results that
// straddle two rows are dropped.
void sampleInside(GrayView image, Window window, BilinearSampler sampler) {
  constexpr int kWideLanes = 32;
  const int stride = window.width + 1;
  const int count = stride * window.height;
  Scratch<uint8_t> packed(static_cast<size_t>(count) + stride);
  Scratch<int16_t> blended(count);
  for (int y = 0; y <= window.height; ++y) {
    copyShortRow(image.row(sampler.y + y) + sampler.x, &packed[y * stride], stride);
  }
  const uint8_t* upper = packed.data();
  const uint8_t* lower = upper + stride;
  // The last blend would read one pixel past `packed`, and no row wants it. For a 3 x 3 window the
  // stride is 4 and count is 12: results 0 to 10 are made, 3 and 7 are dropped, and 10 is the last
  // sample.
  generateInBlocks<kWideLanes>(blended.data(), count - 1, [=](ptrdiff_t i) {
    return sampler.blend(upper[i], upper[i + 1], lower[i], lower[i + 1]);
  });
  for (int y = 0; y < window.height; ++y) copyShortRow(&blended[y * stride], window.row(y), window.width);
}

// The 3-10-3 smoothing, which also takes out the windows' scale.
int scharrSmooth(int before, int centre, int after) {
  return (3 * (before + after) + 10 * centre + kWindowScale / 2) >> kWindowScaleBits;
}

// The derivatives of one row, given its first sample inside a bordered window.
void differentiateRow(const int16_t* centre, ptrdiff_t stride, int16_t* dx, int16_t* dy, int width) {
  const int16_t* above = centre - stride;
  const int16_t* below = centre + stride;
  const auto smoothed = [=](ptrdiff_t x) { return scharrSmooth(above[x], centre[x], below[x]); };
  const auto difference = [=](ptrdiff_t x) { return below[x] - above[x]; };
  // Reads one sample to either side of the row, which the border supplies. On a ramp of one grey
  // level per sample the smoothed values rise by 16, so the result is 32, the same scale as the
  // samples.
  generateInBlocks<kLanes>(dx, width, [=](ptrdiff_t x) { return smoothed(x + 1) - smoothed(x - 1); });
  generateInBlocks<kLanes>(
      dy, width, [=](ptrdiff_t x) { return scharrSmooth(difference(x - 1), difference(x), difference(x + 1)); });
}

// Samples lie within +-2^13 and derivatives within +-2^12, so a run of products fits 32 bits. `count` is whole runs.
double scaledDotProduct(const int16_t* a, const int16_t* b, size_t count) {
  int64_t sum = 0;
  for (size_t start = 0; start < count; start += kRun) {
    int32_t runSum = 0;
#pragma GCC unroll 1
    // The largest sum is 2^13 * 2^12 * 32 = 2^30. A longer run or larger samples would need this
    // checked again.
    for (size_t i = 0; i < kRun; ++i) runSum += a[start + i] * b[start + i];
    sum += runSum;
  }
  return static_cast<double>(sum) * kTensorScale;
}

// The size_t operands keep the sums and the product out of int arithmetic.
size_t borderedArea(Size size) { return (size.width + size_t{2}) * (size.height + size_t{2}); }

}  // namespace

void sampleWindow(GrayView image, Window window, Point2f corner, int step) {
  // Whole-pixel steps leave the fraction unchanged, so one set of weights serves the whole window.
  const BilinearSampler sampler(corner);
  // The fast path does no clamping, so the extra right column and lower row must exist too. In an
  // image 10 wide, a window of 3 may start at 6 at most and then reads columns 6 to 9.
  if (step == 1 && sampler.x >= 0 && sampler.y >= 0 && sampler.x < image.width - window.width &&
      sampler.y < image.height - window.height) {
    return withWideVectors([&] { sampleInside(image, window, sampler); });
  }
  for (int y = 0; y < window.height; ++y) {
    for (int x = 0; x < window.width; ++x) {
      window.at(x, y) = sampler.sampleClamped(image, int64_t{x} * step, int64_t{y} * step);
    }
  }
}

void sampleWindowBoxes(GrayView image, Window window, Point2f corner, int level) {
  if (level == 0) return sampleWindow(image, window, corner);
  const BilinearSampler sampler(corner);
  const int64_t side = int64_t{1} << level;
  for (int y = 0; y < window.height; ++y) {
    for (int x = 0; x < window.width; ++x) {
      // At level 10 a block has 2^20 samples, whose sum can exceed 32 bits. The work per output
      // sample grows fourfold with each level.
      int64_t sum = 0;
      for (int64_t dy = y * side; dy < (y + 1) * side; ++dy) {
        for (int64_t dx = x * side; dx < (x + 1) * side; ++dx) sum += sampler.sampleClamped(image, dx, dy);
      }
      window.at(x, y) = static_cast<int16_t>(sum >> (2 * level));
    }
  }
}

void sampleWindowScaled(GrayView image, Window window, Point2f corner, float step) {
  // A whole step needs only one set of weights; other steps change the fraction from sample to
  // sample.
  if (std::abs(step - std::round(step)) < std::numeric_limits<float>::epsilon()) {
    return sampleWindow(image, window, corner, roundTo(step));
  }
  for (int y = 0; y < window.height; ++y) {
    const LinearTap<int> row = fixedTapAt(corner.y + step * static_cast<float>(y), image.height);
    for (int x = 0; x < window.width; ++x) {
      const LinearTap<int> column = fixedTapAt(corner.x + step * static_cast<float>(x), image.width);
      const auto along = [&](const uint8_t* pixels) {
        // Scaling before interpolating keeps fractions of a grey level in the integer result.
        return interpolateFixed(kWindowScale * pixels[column.index], kWindowScale * pixels[column.index + 1],
                                column.weight);
      };
      const int sample = interpolateFixed(along(image.row(row.index)), along(image.row(row.index + 1)), row.weight);
      window.at(x, y) = static_cast<int16_t>(sample);
    }
  }
}

WindowMatcher::WindowMatcher(Size size)
    : size_(size), paddedArea_(alignUp<size_t>(size.area(), kRun)), storage_(5 * paddedArea_ + borderedArea(size)) {
  const auto part = [this](size_t index) { return storage_.data() + index * paddedArea_; };
  buffers_ = {part(0), {part(1), part(2)}, part(3), part(4), part(5)};
  // The sums run over whole runs, so the tails behind the samples must be zero, or they would add
  // to the tensor and the error.
  std::fill(storage_.data(), buffers_.bordered, 0);
}

Window WindowMatcher::reference() { return {buffers_.bordered, size_.width + 2, size_.height + 2}; }

Window WindowMatcher::current() { return {buffers_.J_winbuf, size_.width, size_.height}; }

void WindowMatcher::calcScharrDeriv() {
  const Window window = reference();
  withWideVectors([&] {
    const auto [dx, dy] = buffers_.I_deriv_winbuf;
    for (int y = 0; y < size_.height; ++y) {
      // Skips the border's first row and first column.
      const int16_t* row = window.row(y + 1) + 1;
      const ptrdiff_t start = ptrdiff_t{y} * size_.width;
      copyShortRow(row, buffers_.interior + start, size_.width);
      differentiateRow(row, window.stride, dx + start, dy + start, size_.width);
    }
    tensor_ = {scaledDotProduct(dx, dx, paddedArea_), scaledDotProduct(dx, dy, paddedArea_),
               scaledDotProduct(dy, dy, paddedArea_)};
  });
}

double WindowMatcher::minEigenvalue() const {
  const auto [xx, xy, yy] = tensor_;
  // The smaller root of the 2 x 2 characteristic equation; the 2 in the divisor belongs to that
  // formula, the area makes it per sample.
  return (xx + yy - std::sqrt((xx - yy) * (xx - yy) + 4 * xy * xy)) / static_cast<double>(2 * size_.area());
}

// A flat window has determinant 0, and so has one whose gradients all point along one line, where
// the shift across them says nothing of the shift along it.
bool WindowMatcher::isSolvable() const { return tensor_.determinant() >= std::numeric_limits<double>::epsilon(); }

// Needs the tensor and derivatives of the latest calcScharrDeriv().
WindowMatch WindowMatcher::compare() {
  int64_t errorSum = 0;
  double bx = 0;
  double by = 0;
  withWideVectors([&] {
    const int16_t* current = buffers_.J_winbuf;
    int16_t* difference = buffers_.difference;
    std::transform(current, current + paddedArea_, buffers_.interior, difference, std::minus<int16_t>());
    errorSum = std::accumulate(difference, difference + paddedArea_, int64_t{0},
                               [](int64_t sum, int16_t value) { return sum + std::abs(value); });
    bx = scaledDotProduct(difference, buffers_.I_deriv_winbuf.dx, paddedArea_);
    by = scaledDotProduct(difference, buffers_.I_deriv_winbuf.dy, paddedArea_);
  });
  const double inverseDeterminant = 1 / tensor_.determinant();
  // Solves tensor * step = -b by Cramer's rule. Differences and derivatives share the factor 32
  // and the tensor scale, which cancel: content moved right by one sample on a unit ramp gives a
  // difference of -32 against a derivative of 32, hence a step of +1.
  return {{static_cast<float>(inverseDeterminant * (tensor_.xy * by - tensor_.yy * bx)),
           static_cast<float>(inverseDeterminant * (tensor_.xy * bx - tensor_.xx * by))},
          static_cast<double>(errorSum) / static_cast<double>(kWindowScale * size_.area())};
}

}  // namespace zelvorin::qel
