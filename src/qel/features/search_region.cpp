/*
 * Cuts a rectangle out of an 8-bit image by bilinear interpolation and then serves windows from
 * that copy. resample fixes the rectangle's size, origin and scale from two RegionSpans, and
 * interpolate fills samples_ in two passes, first along the image rows and then between them.
 * applyLut and matchBrightness alter samples_ in place, so they belong between resample and the
 * calls of sample, which turns an image position into a region position with origin_ and
 * samplesPerPixel_.
 */
#include "qel/features/search_region.h"

#include <span>

#include "qel/geometry/linear_tap.h"
#include "qel/kernel_support.h"
#include "runtime/byte_pairs.h"
#include "runtime/wide_vectors.h"

namespace zelvorin::qel {
namespace {

// A larger difference is more likely other content than other exposure.
constexpr int kMaxBrightnessOffset = 30;

constexpr int kLanes = 16;

// One axis of the region, cut at the image's edges.
struct RegionSpan {
  // With reach 10, spacing 2 and fullCount 11, an uncut extent is 21 pixels, so samplesPerPixel is
  // 11 / 21 = 0.524 instead of 0.5. A centre at 5 cuts the extent to 0 to 16 and the count to 16 *
  // 11 / 21 = 8.4, rounded to 8.
  RegionSpan(float centre, float reach, float spacing, int imageLength, int fullCount) {
    const float end = std::min(centre - reach + 2 * reach + 1, static_cast<float>(imageLength) - spacing / 2);
    // A span wholly outside the image gets start equal to end, so count is 0 and samplesPerPixel
    // is 0 / 0. SearchRegion::sample then returns false, as comparisons with NaN fail.
    start = std::min(std::max(centre - reach, 0.0f), end);
    count = std::clamp(roundTo((end - start) * static_cast<float>(fullCount) / (2 * reach + 1)), 0, fullCount);
    // Not quite 1 / spacing: the extent gives the last sample one pixel. Hence the tracker's bias at other scales.
    samplesPerPixel = static_cast<float>(count) / (end - start);
  }

  float start;
  int count;
  float samplesPerPixel;
};

int sumOfRow(const uint8_t* row, int count, int spacing) {
  int sum = 0;
  withConstant<1>(spacing, [&](auto step) {
    for (int x = 0; x < count; ++x) sum += row[x * step];
  });
  return sum;
}

}  // namespace

SearchRegion::Columns::Columns(int capacity)
    : indices_(alignUp(capacity, kGroupPairs)),
      positions_(alignUp(capacity, kGroupPairs)),
      weights_(alignUp(capacity, kGroupPairs)) {}

void SearchRegion::Columns::place(float origin, float spacing, int count, int imageWidth) {
  paddedCount_ = alignUp(count, kGroupPairs);
  for (int x = 0; x < paddedCount_; ++x) {
    const LinearTap<int> tap = fixedTapAt(origin + spacing * static_cast<float>(std::min(x, count - 1)), imageWidth);
    indices_[x] = tap.index;
    positions_[x] = static_cast<uint16_t>(tap.index);
    weights_[x] = static_cast<int16_t>(tap.weight);
  }
  grouped_ = true;
  for (int x = 0; x < paddedCount_; x += kGroupPairs) {
    // With a positive spacing the indices never fall, so the first and last of a group bound the
    // others. A single group that spreads too wide, or starts too near the right edge for a whole
    // window, sends all columns down the pixel-by-pixel path in sample.
    const int span = indices_[x + kGroupPairs - 1] - indices_[x];
    grouped_ = grouped_ && span >= 0 && span <= kMaxPairOffset && indices_[x] <= imageWidth - kPairWindowBytes;
  }
}

// Writes paddedCount_ bytes rather than the count given to place, so `out` needs room for the
// padding. The pixel to the right of each index is read whatever its weight.
void SearchRegion::Columns::sample(const uint8_t* row, uint8_t* __restrict out) const {
  if (!grouped_) {
    for (int x = 0; x < paddedCount_; ++x)
      out[x] = interpolateBytes(row[indices_[x]], row[indices_[x] + 1], weights_[x]);
    return;
  }
  for (int x = 0; x < paddedCount_; x += kGroupPairs) {
    const PairGroup pairs = gatherPairs(row + indices_[x], &positions_[x], positions_[x]);
    const int16_t* weights = &weights_[x];
    generateInBlocks<kGroupPairs>(out + x, kGroupPairs, [&](ptrdiff_t i) {
      return interpolateBytes(firstOf(pairs[i]), secondOf(pairs[i]), weights[i]);
    });
  }
}

SearchRegion::SearchRegion(Size fullSize)
    : fullSize_(fullSize),
      samples_(fullSize.area()),
      columns_(fullSize.width),
      rowTaps_(fullSize.height),
      imageRows_(size_t{2} * fullSize.height * alignUp(fullSize.width, kGroupPairs)) {}

void SearchRegion::resample(GrayView image, Point2f centre, Point2f reach, float spacing) {
  const RegionSpan horizontal(centre.x, reach.x, spacing, image.width, fullSize_.width);
  const RegionSpan vertical(centre.y, reach.y, spacing, image.height, fullSize_.height);
  size_ = {horizontal.count, vertical.count};
  origin_ = {horizontal.start, vertical.start};
  samplesPerPixel_ = {horizontal.samplesPerPixel, vertical.samplesPerPixel};

  if (!size_.empty()) withWideVectors([&] { interpolate(image, spacing); });
}

void SearchRegion::interpolate(GrayView image, float spacing) {
  columns_.place(origin_.x, spacing, size_.width, image.width);

  // Neighbouring rows of the region mostly share an image row, which is then sampled once. All are sampled before any
  // is used, so that their cache misses overlap.
  const Plane<uint8_t> sampled(imageRows_.data(), columns_.paddedCount(), 2 * size_.height);
  int sampledCount = 0;
  int lastSampled = -1;
  for (int y = 0; y < size_.height; ++y) {
    const LinearTap<int> tap = fixedTapAt(origin_.y + spacing * static_cast<float>(y), image.height);
    // The pair a row needs is always the last two rows sampled, hence sampledCount - 2 below.
    // Upper rows 10, 10, 11, 13 sample 10 and 11, then nothing, then 12, then 13 and 14, and get
    // the indices 0, 0, 1 and 3.
    if (lastSampled != tap.index + 1) {
      if (lastSampled != tap.index) columns_.sample(image.row(tap.index), sampled.row(sampledCount++));
      lastSampled = tap.index + 1;
      columns_.sample(image.row(lastSampled), sampled.row(sampledCount++));
    }
    rowTaps_[y] = {sampledCount - 2, tap.weight};
  }

  const Plane<uint8_t> out(samples_.data(), size_.width, size_.height);
  for (int y = 0; y < out.height; ++y) {
    const uint8_t* upper = sampled.row(rowTaps_[y].index);
    const uint8_t* lower = upper + sampled.stride;
    const auto weight = static_cast<int16_t>(rowTaps_[y].weight);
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
  // The division truncates, so a mean difference of less than one level changes nothing.
  const int offset =
      std::clamp(static_cast<int>(difference / size_.area()), -kMaxBrightnessOffset, kMaxBrightnessOffset);
  if (offset == 0) return;
  // Limiting a sample before the shift keeps the result within a byte. Offset 10 gives ceiling
  // 245, so 250 becomes 255; offset -10 gives lower 10, so 4 becomes 0.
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
    // The strict comparison leaves a right or lower neighbour for interpolation. In a room of 32,
    // a length of 21 fits at 10.9, where the last sample lies between 30 and 31, but not at 11.
    return start >= 0 && start + static_cast<float>(length) < static_cast<float>(room);
  };
  if (!fits(at.x, window.width, size_.width) || !fits(at.y, window.height, size_.height)) return false;
  sampleWindow({samples_.data(), size_.width, size_.height}, window, at);
  return true;
}

}  // namespace zelvorin::qel
