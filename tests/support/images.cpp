/*
 * Builds pictures for tests, draws into them and compares them. The constructor gives each plane
 * that the format has its own block and points `image_` into it; filling, cloning and the padding
 * check then walk the same planes through `image_.bytes`, which measures rows in bytes. Content
 * comes from a constant, a seeded generator, single dots or a sum of waves, so equal arguments
 * give equal pictures.
 */
#include "tests/support/images.h"

#include <cmath>
#include <numbers>

#include "runtime/numeric.h"

namespace zelvorin::test {

TestImage::TestImage(int width, int height, uint32_t format, int padding)
    : image_{format, width, height}, padding_(padding) {
  for (int i = 0; i < 3; ++i) {
    const Plane<uint8_t> shape = image_.bytes(i);
    if (shape.width == 0) continue;
    image_.pitch[i] = shape.width + padding;
    // No padding follows the last row: 4 bytes by 3 rows with padding 2 take 6 * 3 - 2 = 16 bytes.
    // A plane without rows still gets one byte, so that its pointer is not null.
    const size_t size = shape.height > 0 ? static_cast<size_t>(image_.pitch[i]) * shape.height - padding : 1;
    planes_[i].assign(size, kPaddingByte);
    image_.plane[i] = planes_[i].data();
  }
  fill(0);
}

TestImage TestImage::clone() const {
  // The copy is built anew because its plane pointers must lead into its own blocks. The bytes
  // copied below include the padding as it stands.
  TestImage copy(image_.width, image_.height, image_.format, padding_);
  for (int i = 0; i < 3; ++i) std::copy(planes_[i].begin(), planes_[i].end(), copy.planes_[i].begin());
  return copy;
}

TestImage& TestImage::fill(uint8_t value) {
  for (int i = 0; i < 3; ++i) fillPlane(image_.bytes(i), value);
  return *this;
}

TestImage& TestImage::fillRandom(uint32_t seed) {
  // One generator runs through all planes and skips the padding, so a seed gives the same pixels
  // whatever the padding.
  std::mt19937 random(seed);
  for (int i = 0; i < 3; ++i) {
    const Plane<uint8_t> plane = image_.bytes(i);
    for (int y = 0; y < plane.height; ++y) {
      std::generate_n(plane.row(y), plane.width, [&] { return static_cast<uint8_t>(random()); });
    }
  }
  return *this;
}

bool TestImage::paddingIntact() const {
  for (int i = 0; i < 3; ++i) {
    const Plane<uint8_t> plane = image_.bytes(i);
    for (int y = 0; plane.width > 0 && y + 1 < plane.height; ++y) {
      if (std::count(plane.row(y) + plane.width, plane.row(y + 1), kPaddingByte) != padding_) return false;
    }
  }
  return true;
}

TestImage randomImage(int width, int height, uint32_t seed, uint32_t format, int padding) {
  TestImage image(width, height, format, padding);
  image.fillRandom(seed);
  return image;
}

TestImage dotImage(int width, int height, const std::vector<Dot>& dots) {
  TestImage image(width, height);
  image.fill(0);
  for (const Dot& dot : dots) image->luma().at(dot.x, dot.y) = dot.brightness;
  return image;
}

WaveTexture::WaveTexture(uint32_t seed) {
  constexpr int kWaves = 24;
  constexpr double kTurn = 2 * std::numbers::pi;
  std::mt19937 random(seed);
  const auto angle = [&] { return kTurn * static_cast<double>(random()) / 4294967296.0; };
  for (int i = 0; i < kWaves; ++i) {
    // The wavelengths grow geometrically: i = 0 gives 8, and i = 23 gives 8 * 16 = 128.
    const double wavelength = 8 * std::pow(16.0, i / (kWaves - 1.0));
    const double direction = angle();
    waves_.push_back({kTurn / wavelength * std::cos(direction), kTurn / wavelength * std::sin(direction), angle()});
  }
}

double WaveTexture::operator()(double x, double y) const {
  constexpr double kAmplitude = 10;
  double value = 128;
  for (const Wave& wave : waves_) value += kAmplitude * std::sin(wave.kx * x + wave.ky * y + wave.phase);
  // 24 waves of amplitude 10 can add up to 240 either way from 128, which would leave the range of
  // a byte.
  return std::clamp(value, 0.0, 255.0);
}

void WaveTexture::render(Plane<uint8_t> out, double dx, double dy) const {
  for (int y = 0; y < out.height; ++y) {
    // Sampling at x - dx moves the picture by +dx: with dx = 2, pixel 5 shows what was at 3.
    for (int x = 0; x < out.width; ++x) out.at(x, y) = roundTo<uint8_t>((*this)(x - dx, y - dy));
  }
}

testing::AssertionResult imagesMatch(const PlanarImage& actual, const PlanarImage& expected, double tolerance) {
  // Planes are compared as bytes below, which means something only when both images lay them out
  // alike.
  if (actual.format != expected.format) return testing::AssertionFailure() << "the formats differ";
  for (int i = 0; i < 3; ++i) {
    testing::AssertionResult result = planesMatch(actual.bytes(i), expected.bytes(i), tolerance);
    if (!result) return result << " in plane " << i;
  }
  return testing::AssertionSuccess();
}

}  // namespace zelvorin::test
