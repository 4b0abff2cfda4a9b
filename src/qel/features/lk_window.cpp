#include "qel/features/lk_window.h"

#include <cmath>
#include <limits>

#include "qel/geometry/linear_row.h"
#include "runtime/numeric.h"
#include "runtime/wide_vectors.h"

namespace zelvorin::qel {
namespace {

constexpr int kWindowScaleBits = 5;
constexpr double kTensorScale = 1.0 / (1 << 20);

// A position as a pixel and the 14-bit weights of that pixel and its right, lower and lower right neighbours.
struct BilinearSampler {
  static constexpr int kWeightBits = 14;
  static constexpr int kShift = kWeightBits - kWindowScaleBits;

  explicit BilinearSampler(Point2f position) : x(floorTo(position.x)), y(floorTo(position.y)) {
    constexpr int kOne = 1 << kWeightBits;
    const float right = position.x - std::floor(position.x);
    const float down = position.y - std::floor(position.y);
    w00 = roundTo<int16_t>((1 - right) * (1 - down) * kOne);
    w01 = roundTo<int16_t>(right * (1 - down) * kOne);
    w10 = roundTo<int16_t>((1 - right) * down * kOne);
    w11 = static_cast<int16_t>(kOne - w00 - w01 - w10);
  }

  int16_t blend(int p00, int p01, int p10, int p11) const {
    return static_cast<int16_t>((w00 * p00 + w01 * p01 + w10 * p10 + w11 * p11 + (1 << (kShift - 1))) >> kShift);
  }

  // The sample a whole number of pixels further on.
  int16_t sampleClamped(GrayView image, int64_t dx, int64_t dy) const {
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

void sampleInside(GrayView image, Window window, BilinearSampler sampler) {
  for (int row = 0; row < window.height; ++row) {
    const uint8_t* upper = image.row(sampler.y + row) + sampler.x;
    const uint8_t* lower = upper + image.stride;
    int16_t* __restrict out = window.row(row);
    for (int x = 0; x < window.width; ++x) out[x] = sampler.blend(upper[x], upper[x + 1], lower[x], lower[x + 1]);
  }
}

// The 3-10-3 smoothing, which also takes out the windows' scale.
int scharrSmooth(int before, int centre, int after) {
  return (3 * (before + after) + 10 * centre + kWindowScale / 2) >> kWindowScaleBits;
}

size_t borderedArea(Size size) { return (size.width + size_t{2}) * (size.height + size_t{2}); }

}  // namespace

void sampleWindow(GrayView image, Window window, Point2f corner, int step) {
  const BilinearSampler sampler(corner);
  if (step == 1 && sampler.x >= 0 && sampler.y >= 0 && sampler.x < image.width - window.width &&
      sampler.y < image.height - window.height) {
    return sampleInside(image, window, sampler);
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
      int64_t sum = 0;
      for (int64_t dy = y * side; dy < (y + 1) * side; ++dy) {
        for (int64_t dx = x * side; dx < (x + 1) * side; ++dx) sum += sampler.sampleClamped(image, dx, dy);
      }
      window.at(x, y) = static_cast<int16_t>(sum >> (2 * level));
    }
  }
}

void sampleWindowScaled(GrayView image, Window window, Point2f corner, float step) {
  if (std::abs(step - std::round(step)) < std::numeric_limits<float>::epsilon()) {
    return sampleWindow(image, window, corner, roundTo(step));
  }
  for (int y = 0; y < window.height; ++y) {
    const LinearTap<int> row = fixedTapAt(corner.y + step * static_cast<float>(y), image.height);
    for (int x = 0; x < window.width; ++x) {
      const LinearTap<int> column = fixedTapAt(corner.x + step * static_cast<float>(x), image.width);
      const auto along = [&](const uint8_t* pixels) {
        return interpolateFixed(kWindowScale * pixels[column.index], kWindowScale * pixels[column.index + 1],
                                column.weight);
      };
      const int sample = interpolateFixed(along(image.row(row.index)), along(image.row(row.index + 1)), row.weight);
      window.at(x, y) = static_cast<int16_t>(sample);
    }
  }
}

WindowMatcher::WindowMatcher(Size size)
    : size_(size),
      storage_(borderedArea(size) + 4 * size.area()),
      bordered_(storage_.data()),
      interior_(bordered_ + borderedArea(size)),
      dx_(interior_ + size.area()),
      dy_(dx_ + size.area()),
      current_(dy_ + size.area()) {}

Window WindowMatcher::reference() { return {bordered_, size_.width + 2, size_.height + 2}; }

Window WindowMatcher::current() { return {current_, size_.width, size_.height}; }

void WindowMatcher::calcScharrDeriv() {
  const Window window = reference();
  int64_t xx = 0, xy = 0, yy = 0;
  for (int y = 0, i = 0; y < size_.height; ++y) {
    const int16_t* above = window.row(y) + 1;
    const int16_t* centre = window.row(y + 1) + 1;
    const int16_t* below = window.row(y + 2) + 1;
    const auto smoothed = [&](int x) { return scharrSmooth(above[x], centre[x], below[x]); };
    const auto difference = [&](int x) { return below[x] - above[x]; };
    for (int x = 0; x < size_.width; ++x, ++i) {
      const int dx = smoothed(x + 1) - smoothed(x - 1);
      const int dy = scharrSmooth(difference(x - 1), difference(x), difference(x + 1));
      interior_[i] = centre[x];
      dx_[i] = static_cast<int16_t>(dx);
      dy_[i] = static_cast<int16_t>(dy);
      xx += dx * dx;
      xy += dx * dy;
      yy += dy * dy;
    }
  }
  tensor_ = {static_cast<double>(xx) * kTensorScale, static_cast<double>(xy) * kTensorScale,
             static_cast<double>(yy) * kTensorScale};
}

double WindowMatcher::minEigenvalue() const {
  const auto [xx, xy, yy] = tensor_;
  return (xx + yy - std::sqrt((xx - yy) * (xx - yy) + 4 * xy * xy)) / static_cast<double>(2 * size_.area());
}

bool WindowMatcher::isSolvable() const { return tensor_.determinant() >= std::numeric_limits<double>::epsilon(); }

WindowMatch WindowMatcher::compare() {
  int64_t alongX = 0, alongY = 0, errorSum = 0;
  const int64_t samples = size_.area();
  for (int64_t i = 0; i < samples; ++i) {
    const int difference = current_[i] - interior_[i];
    alongX += difference * dx_[i];
    alongY += difference * dy_[i];
    errorSum += std::abs(difference);
  }
  const double bx = static_cast<double>(alongX) * kTensorScale;
  const double by = static_cast<double>(alongY) * kTensorScale;
  const double inverseDeterminant = 1 / tensor_.determinant();
  return {{static_cast<float>(inverseDeterminant * (tensor_.xy * by - tensor_.yy * bx)),
           static_cast<float>(inverseDeterminant * (tensor_.xy * bx - tensor_.xx * by))},
          static_cast<double>(errorSum) / static_cast<double>(kWindowScale * samples)};
}

}  // namespace zelvorin::qel
