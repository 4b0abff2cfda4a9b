#include "qel/features/search_region.h"

#include <span>
#include <utility>

#include "qel/geometry/linear_tap.h"
#include "qel/kernel_support.h"
#include "runtime/wide_vectors.h"

namespace zelvorin::qel {
namespace {

// A larger difference is more likely other content than other exposure.
constexpr int kMaxBrightnessOffset = 30;

constexpr int kLanes = 16;

// One axis of the region, cut at the image's edges.
struct RegionSpan {
  RegionSpan(float centre, float reach, float spacing, int imageLength, int fullCount) {
    const float end = std::min(centre - reach + 2 * reach + 1, static_cast<float>(imageLength) - spacing / 2);
    start = std::min(std::max(centre - reach, 0.0f), end);
    count = std::clamp(roundTo((end - start) * static_cast<float>(fullCount) / (2 * reach + 1)), 0, fullCount);
    // Not quite 1 / spacing: the extent gives the last sample one pixel. Hence the tracker's bias at other scales.
    samplesPerPixel = static_cast<float>(count) / (end - start);
  }

  float start;
  int count;
  float samplesPerPixel;
};

// interpolateFixed for bytes, in a form that is one 16-bit multiplication in vector code.
uint8_t interpolateBytes(uint8_t first, uint8_t second, int16_t weight) {
  const auto scaled = static_cast<int16_t>((second - first) * (1 << (16 - kLinearWeightBits)));
  return static_cast<uint8_t>(first + static_cast<int16_t>((scaled * weight) >> 16));
}

void sampleColumns(const uint8_t* row, const int* columns, const int16_t* weights, bool adjacent,
                   std::span<uint8_t> out) {
  const int count = static_cast<int>(out.size());
  if (adjacent) {
    const uint8_t* first = row + columns[0];
    generateInBlocks<kLanes>(out.data(), count,
                             [=](ptrdiff_t x) { return interpolateBytes(first[x], first[x + 1], weights[x]); });
  } else {
    for (int x = 0; x < count; ++x)
      out[x] = static_cast<uint8_t>(interpolateFixed(row[columns[x]], row[columns[x] + 1], weights[x]));
  }
}

int sumOfRow(const uint8_t* row, int count, int spacing) {
  int sum = 0;
  withConstant<1>(spacing, [&](auto step) {
    for (int x = 0; x < count; ++x) sum += row[x * step];
  });
  return sum;
}

}  // namespace

SearchRegion::SearchRegion(Size fullSize)
    : fullSize_(fullSize),
      samples_(fullSize.area()),
      columns_(fullSize.width),
      columnWeights_(fullSize.width),
      imageRows_(size_t{2} * fullSize.width) {}

void SearchRegion::resample(GrayView image, Point2f centre, Point2f reach, float spacing) {
  const RegionSpan horizontal(centre.x, reach.x, spacing, image.width, fullSize_.width);
  const RegionSpan vertical(centre.y, reach.y, spacing, image.height, fullSize_.height);
  size_ = {horizontal.count, vertical.count};
  origin_ = {horizontal.start, vertical.start};
  samplesPerPixel_ = {horizontal.samplesPerPixel, vertical.samplesPerPixel};

  if (!size_.empty()) withWideVectors([&] { interpolate(image, spacing); });
}

void SearchRegion::interpolate(GrayView image, float spacing) {
  bool adjacent = true;
  for (int x = 0; x < size_.width; ++x) {
    const LinearTap<int> tap = fixedTapAt(origin_.x + spacing * static_cast<float>(x), image.width);
    columns_[x] = tap.index;
    columnWeights_[x] = static_cast<int16_t>(tap.weight);
    adjacent = adjacent && tap.index == columns_[0] + x;
  }

  // Neighbouring rows of the region mostly share an image row, which is then sampled once.
  int heldRows[2] = {-1, -1};
  const auto sampledRow = [&](int y) {
    const std::span row(imageRows_.data() + y % 2 * size_.width, size_.width);
    if (std::exchange(heldRows[y % 2], y) != y) {
      sampleColumns(image.row(y), columns_.data(), columnWeights_.data(), adjacent, row);
    }
    return row.data();
  };
  const Plane<uint8_t> out(samples_.data(), size_.width, size_.height);
  for (int y = 0; y < out.height; ++y) {
    const LinearTap<int> tap = fixedTapAt(origin_.y + spacing * static_cast<float>(y), image.height);
    const uint8_t* upper = sampledRow(tap.index);
    const uint8_t* lower = sampledRow(tap.index + 1);
    const auto weight = static_cast<int16_t>(tap.weight);
    generateInBlocks<kLanes>(out.row(y), out.width,
                             [=](ptrdiff_t x) { return interpolateBytes(upper[x], lower[x], weight); });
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

  int64_t difference = 0;
  for (int y = 0; y < size_.height; ++y) {
    const uint8_t* row = reference.row(top + y * spacing) + left;
    const uint8_t* regionRow = samples_.data() + ptrdiff_t{y} * size_.width;
    difference += sumOfRow(row, size_.width, spacing) - sumOfRow(regionRow, size_.width, 1);
  }
  const int offset =
      std::clamp(static_cast<int>(difference / size_.area()), -kMaxBrightnessOffset, kMaxBrightnessOffset);
  if (offset == 0) return;
  const auto raise = static_cast<uint8_t>(std::max(offset, 0));
  const auto lower = static_cast<uint8_t>(std::max(-offset, 0));
  const auto ceiling = static_cast<uint8_t>(UINT8_MAX - raise);
  for (uint8_t& sample : std::span(samples_.data(), size_.area())) {
    sample = static_cast<uint8_t>(std::min(std::max(sample, lower), ceiling) + offset);
  }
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
