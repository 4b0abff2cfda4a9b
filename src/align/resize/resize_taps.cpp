/*
 * Turns a resize into tables that are made once and used for every row. ResizeTaps maps each
 * destination index to a source index and a weight in 1/256. From the column taps a
 * RowInterpolator derives its weights and the byte offsets of its PairFetcher; interpolate then
 * fetches the pairs of two source rows into its own buffers and blends them across and down. The
 * taps must be filled before prepare, and prepare must succeed before interpolate.
 */
#include "align/resize/resize_taps.h"

#include <algorithm>
#include <span>

#include "align/interpolate.h"
#include "runtime/numeric.h"
#include "runtime/wide_vectors.h"

namespace zelvorin::align {
namespace {

void interpolatePairs(const BytePair* upper, const BytePair* lower, const uint16_t* across, uint16_t down,
                      uint8_t* __restrict out, int count) {
  for (int x = 0; x < count; ++x) {
    out[x] = interpolateBilinear(firstOf(upper[x]), secondOf(upper[x]), firstOf(lower[x]), secondOf(lower[x]),
                                 across[x], down);
  }
}

}  // namespace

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
    // Rounding can reach the full 256: position 2.999 keeps 2 as its first sample and puts all the
    // weight on the second.
    fraction_[index] = truncateTo<uint16_t>((position - first_[index]) * kUnitFraction + 0.5);
  }
  return Status::kOk;
}

Status ResizeTaps::mapCentres(int begin, int end, int count, int sourceLength) {
  const int span = end - begin;
  // Tap centres lie at begin + span * (index + 0.5) / count - 0.5: from 4 pixels to 8, tap 1 is at
  // 0.25, so its first is 0 and its fraction 64.
  return fill(count, sourceLength, [=](int index) {
    const float edge = begin + static_cast<float>(span) * index / count;
    return edge + span * 0.5 / count - 0.5;
  });
}

Status ResizeTaps::mapCorners(float begin, float end, int count, int sourceLength) {
  // A single tap takes `begin` instead of dividing by zero; otherwise the last one lands on end -
  // 1.
  const int steps = std::max(count - 1, 1);
  return fill(count, sourceLength, [=](int index) { return begin + (end - 1 - begin) * index / steps; });
}

Status PairFetcher::prepare(MemHandle mem, int count, int rowBytes, FunctionRef<int(int)> offsetOf) {
  offsets_ = Buffer<int32_t>(mem);
  positions_ = Buffer<uint16_t>(mem);
  windows_ = Buffer<int32_t>(mem);
  RETURN_IF_FAILED(offsets_.allocate(alignUp<int64_t>(count, kGroupPairs)));
  RETURN_IF_FAILED(positions_.allocate(paddedCount()));
  RETURN_IF_FAILED(windows_.allocate(paddedCount() / kGroupPairs));
  for (int i = 0; i < paddedCount(); ++i) {
    offsets_[i] = offsetOf(std::min(i, count - 1));
    // Low bits still give distances within a window, modulo 65536: offsets 65530 and 65540 become
    // 65530 and 4, which are 10 apart.
    positions_[i] = static_cast<uint16_t>(offsets_[i]);
  }
  for (int group = 0; group < windows_.count(); ++group) {
    const auto [lowest, highest] = std::ranges::minmax(std::span(&offsets_[group * kGroupPairs], kGroupPairs));
    // Moved back where needed so that the window ends inside the row. A row shorter than a window
    // gives a negative start, and its pairs are loaded one by one.
    const int start = std::min(lowest, rowBytes - kPairWindowBytes);
    windows_[group] = start >= 0 && highest - start <= kMaxPairOffset ? start : kScattered;
  }
  return Status::kOk;
}

void PairFetcher::fetch(const uint8_t* row, BytePair* pairs) const {
  withWideVectors([&] {
    const uint8_t* bytes = row;
    const int32_t* offsets = offsets_.data();
    const uint16_t* positions = positions_.data();
    BytePair* out = pairs;
    ptrdiff_t first = 0;
    for (const int32_t window : windows_) {
      if (window != kScattered) {
        storeUnaligned(out + first, gatherPairs(bytes + window, positions + first, static_cast<uint16_t>(window)));
      } else {
        for (ptrdiff_t i = first; i < first + kGroupPairs; ++i) out[i] = loadUnaligned<BytePair>(bytes + offsets[i]);
      }
      first += kGroupPairs;
    }
  });
}

Status RowInterpolator::prepare(MemHandle mem, const ResizeTaps& columns) {
  count_ = columns.count();
  loneColumn_ = columns.sourceLength() == 1;
  // The last column is the second of the last pair.
  const int lastPair = std::max(columns.sourceLength() - 2, 0);
  RETURN_IF_FAILED(
      fetcher_.prepare(mem, count_, lastPair + 2, [&](int x) { return std::min(columns.first(x), lastPair); }));
  for (Buffer<uint16_t>* buffer : {&fractions_, &upper_, &lower_}) {
    *buffer = Buffer<uint16_t>(mem);
    RETURN_IF_FAILED(buffer->allocate(fetcher_.paddedCount()));
  }
  // A tap on the last column takes the pair before it, with all the weight on the second byte: of
  // 10 columns, tap position 9 reads bytes 8 and 9 at 256.
  for (int x = 0; x < count_; ++x) {
    fractions_[x] =
        static_cast<uint16_t>(columns.first(x) > lastPair ? ResizeTaps::kUnitFraction : columns.fraction(x));
  }
  return Status::kOk;
}

void RowInterpolator::interpolate(const uint8_t* upper, const uint8_t* lower, int rowFraction, uint8_t* out) {
  const auto down = static_cast<uint16_t>(rowFraction);
  // Must come before fetch, which would read a second byte that a row of one lacks.
  if (loneColumn_) {
    std::fill_n(out, count_, interpolateBilinear(*upper, *upper, *lower, *lower, 0, down));
    return;
  }
  fetcher_.fetch(upper, upper_.data());
  fetcher_.fetch(lower, lower_.data());
  withWideVectors([&] { interpolatePairs(upper_.data(), lower_.data(), fractions_.data(), down, out, count_); });
}

// The first failure leaves the later interpolators unprepared, so the array is usable only after
// kOk.
Status allocateInterpolators(MemHandle mem, const ResizeTaps& columns, BandInterpolators& interpolators) {
  for (RowInterpolator& interpolator : interpolators) RETURN_IF_FAILED(interpolator.prepare(mem, columns));
  return Status::kOk;
}

}  // namespace zelvorin::align
