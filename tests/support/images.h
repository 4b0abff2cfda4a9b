// Test pictures in buffers that end with their last pixel, so that the address sanitizer sees any overrun.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <type_traits>
#include <vector>

#include "runtime/planar_image.h"

namespace zelvorin::test {

constexpr uint8_t kPaddingByte = 0xA5;

// An image of any creatable format whose planes are separate blocks, with `padding` bytes between rows.
class TestImage {
 public:
  TestImage(int width, int height, uint32_t format = ZQ_COLOR_FMT_GRAY, int padding = 0);
  TestImage(TestImage&&) = default;
  TestImage& operator=(TestImage&&) = default;

  TestImage clone() const;
  TestImage& fill(uint8_t value);
  TestImage& fillRandom(uint32_t seed);
  // True while nothing has written between the rows.
  bool paddingIntact() const;

  PlanarImage* get() { return &image_; }
  const PlanarImage* get() const { return &image_; }
  PlanarImage& operator*() { return image_; }
  const PlanarImage& operator*() const { return image_; }
  const PlanarImage* operator->() const { return &image_; }

 private:
  PlanarImage image_;
  int padding_;
  std::vector<uint8_t> planes_[3];
};

TestImage randomImage(int width, int height, uint32_t seed, uint32_t format = ZQ_COLOR_FMT_GRAY, int padding = 0);

// A single bright pixel, a corner at every threshold below its brightness when it stands alone on black.
struct Dot {
  int x, y;
  uint8_t brightness;
};

// Black, with the dots.
TestImage dotImage(int width, int height, const std::vector<Dot>& dots);

// A smooth, non-repeating texture in 0 to 255 that can be sampled anywhere: 24 sinusoids of wavelength 8 to 128.
class WaveTexture {
 public:
  explicit WaveTexture(uint32_t seed = 1);
  double operator()(double x, double y) const;
  // Draws the texture moved by (dx, dy).
  void render(Plane<uint8_t> out, double dx = 0, double dy = 0) const;

 private:
  struct Wave {
    double kx, ky, phase;
  };
  std::vector<Wave> waves_;
};

// Compares two views element by element and names the first difference above `tolerance`.
template <typename A, typename B>
testing::AssertionResult planesMatch(Plane<A> actual, Plane<B> expected, double tolerance = 0) {
  if (actual.width != expected.width || actual.height != expected.height) {
    return testing::AssertionFailure() << "the sizes differ";
  }
  for (int y = 0; y < actual.height; ++y) {
    for (int x = 0; x < actual.width; ++x) {
      const double got = actual.at(x, y);
      const double wanted = expected.at(x, y);
      if (!(std::abs(got - wanted) <= tolerance)) {
        return testing::AssertionFailure() << "at (" << x << ", " << y << "): " << got << " instead of " << wanted;
      }
    }
  }
  return testing::AssertionSuccess();
}

// Compares every plane.
testing::AssertionResult imagesMatch(const PlanarImage& actual, const PlanarImage& expected, double tolerance = 0);

}  // namespace zelvorin::test
