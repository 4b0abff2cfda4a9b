#include "align/resize/resize_taps.h"

#include <algorithm>

#include "runtime/numeric.h"
#include "runtime/wide_vectors.h"

namespace zelvorin::align {

template <typename Position>
Status ResizeTaps::fill(int count, int sourceLength, const Position& positionOf) {
  RETURN_IF_FAILED(first_.allocate(count));
  RETURN_IF_FAILED(nearest_.allocate(count));
  RETURN_IF_FAILED(fraction_.allocate(count));
  sourceLength_ = sourceLength;
  for (int index = 0; index < count; ++index) {
    // An enlargement starts before the first pixel's centre.
    const double position = std::clamp<double>(positionOf(index), 0, sourceLength - 1);
    first_[index] = truncateTo(position);
    nearest_[index] = truncateTo(position + 0.5);
    fraction_[index] = truncateTo<uint16_t>((position - first_[index]) * kUnitFraction + 0.5);
  }
  return Status::kOk;
}

Status ResizeTaps::mapCentres(int begin, int end, int count, int sourceLength) {
  const int span = end - begin;
  return fill(count, sourceLength, [=](int index) {
    const float edge = begin + static_cast<float>(span) * index / count;
    return edge + span * 0.5 / count - 0.5;
  });
}

Status ResizeTaps::mapCorners(float begin, float end, int count, int sourceLength) {
  const int steps = std::max(count - 1, 1);
  return fill(count, sourceLength, [=](int index) { return begin + (end - 1 - begin) * index / steps; });
}

Status RowInterpolator::prepare(MemHandle mem, const ResizeTaps& columns) {
  const int last = columns.count() - 1;
  columns_ = &columns;
  firstColumn_ = std::min(columns.first(0), columns.first(last));
  lastColumn_ = std::max(columns.second(0), columns.second(last));
  blended_ = Buffer<uint16_t>(mem);
  neighbours_ = Buffer<Neighbours>(mem);
  RETURN_IF_FAILED(blended_.allocate(lastColumn_ + int64_t{2}));
  return neighbours_.allocate(columns.count());
}

// Fetching the neighbours is a loop of its own so that the two loops that compute can vectorise.
void RowInterpolator::interpolate(const uint8_t* upper, const uint8_t* lower, int rowFraction, uint8_t* out) {
  withWideVectors([&] {
    constexpr uint32_t kUnit = ResizeTaps::kUnitFraction;
    const auto lowerWeight = static_cast<uint16_t>(rowFraction);
    const auto upperWeight = static_cast<uint16_t>(kUnit - lowerWeight);
    const int end = lastColumn_ + 1;
    uint16_t* __restrict blended = blended_.data();
    for (int x = firstColumn_; x < end; ++x) {
      blended[x] = static_cast<uint16_t>(upper[x] * upperWeight + lower[x] * lowerWeight);
    }
    blended[end] = blended[end - 1];

    const int count = columns_->count();
    const int32_t* first = columns_->first_.data();
    Neighbours* __restrict neighbours = neighbours_.data();
#pragma GCC unroll 4
    for (int x = 0; x < count; ++x) neighbours[x] = loadUnaligned<Neighbours>(blended + first[x]);

    const uint16_t* fraction = columns_->fraction_.data();
    uint8_t* __restrict pixels = out;
    for (int x = 0; x < count; ++x) {
      const uint32_t rightWeight = fraction[x];
      const uint32_t sum = neighbours[x].left * (kUnit - rightWeight) + neighbours[x].right * rightWeight;
      pixels[x] = static_cast<uint8_t>(sum >> 16);
    }
  });
}

Status allocateInterpolators(MemHandle mem, const ResizeTaps& columns, BandInterpolators& interpolators) {
  for (RowInterpolator& interpolator : interpolators) RETURN_IF_FAILED(interpolator.prepare(mem, columns));
  return Status::kOk;
}

}  // namespace zelvorin::align
