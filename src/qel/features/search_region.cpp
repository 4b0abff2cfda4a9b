#include "qel/features/search_region.h"

#include <numeric>
#include <span>

#include "runtime/numeric.h"

namespace zelvorin::qel {
namespace {

// A larger difference is more likely other content than other exposure.
constexpr int kMaxBrightnessOffset = 30;

// One axis of the region, cut at the image's edges.
struct RegionSpan {
  RegionSpan(float centre, float reach, float spacing, int imageLength, int fullCount) {
    const float end = std::min(centre - reach + 2 * reach + 1, static_cast<float>(imageLength) - spacing / 2);
    start = std::min(std::max(centre - reach, 0.0f), end);
    count = std::clamp(roundTo((end - start) * static_cast<float>(fullCount) / (2 * reach + 1)), 0, fullCount);
    samplesPerPixel = static_cast<float>(count) / (end - start);
  }

  float start;
  int count;
  float samplesPerPixel;
};

}  // namespace

SearchRegion::SearchRegion(Size fullSize) : fullSize_(fullSize), samples_(fullSize.area()), columns_(fullSize.width) {}

void SearchRegion::resample(GrayView image, Point2f centre, Point2f reach, float spacing) {
  const RegionSpan horizontal(centre.x, reach.x, spacing, image.width, fullSize_.width);
  const RegionSpan vertical(centre.y, reach.y, spacing, image.height, fullSize_.height);
  size_ = {horizontal.count, vertical.count};
  origin_ = {horizontal.start, vertical.start};
  samplesPerPixel_ = {horizontal.samplesPerPixel, vertical.samplesPerPixel};

  for (int x = 0; x < size_.width; ++x)
    columns_[x] = fixedTapAt(origin_.x + spacing * static_cast<float>(x), image.width);
  const Plane<uint8_t> out(samples_.data(), size_.width, size_.height);
  for (int y = 0; y < size_.height; ++y) {
    const auto [upper, fy] = fixedTapAt(origin_.y + spacing * static_cast<float>(y), image.height);
    resizeLinearRow_8u1(image.row(upper), image.row(upper + 1), out.row(y), out.width, columns_.data(), fy);
  }
}

void SearchRegion::applyLut(const uint8_t* lut) {
  for (uint8_t& sample : std::span(samples_.data(), size_.area())) sample = lut[sample];
}

void SearchRegion::matchBrightness(GrayView reference, Point2f centre, Point2f reach, int spacing) {
  if (size_ != fullSize_) return;
  // `reach` includes the reference window's border, so the pixels summed lie one sample off centre.
  const Point2f corner{centre.x - reach.x, centre.y - reach.y};
  const int left = roundTo(corner.x);
  const int top = roundTo(corner.y);
  if (left < 0 || roundTo(corner.x + 2 * reach.x + 1) > reference.width) return;
  if (top < 0 || roundTo(corner.y + 2 * reach.y + 1) > reference.height) return;

  const std::span samples(samples_.data(), size_.area());
  int64_t difference = -std::accumulate(samples.begin(), samples.end(), int64_t{0});
  for (int y = 0; y < size_.height; ++y) {
    const uint8_t* row = reference.row(top + y * spacing) + left;
    for (int x = 0; x < size_.width; ++x) difference += row[x * spacing];
  }
  const int offset =
      std::clamp(static_cast<int>(difference / size_.area()), -kMaxBrightnessOffset, kMaxBrightnessOffset);
  if (offset == 0) return;
  for (uint8_t& sample : samples) sample = clampToByte(sample + offset);
}

bool SearchRegion::sample(Window window, Point2f corner) const {
  const Point2f at{samplesPerPixel_.x * (corner.x - origin_.x), samplesPerPixel_.y * (corner.y - origin_.y)};
  const auto fits = [](float start, int length, int room) {
    return start >= 0 && start + static_cast<float>(length) < static_cast<float>(room);
  };
  if (!fits(at.x, window.width, size_.width) || !fits(at.y, window.height, size_.height)) return false;
  sampleWindow({samples_.data(), size_.width, size_.height}, window, at);
  return true;
}

}  // namespace zelvorin::qel
