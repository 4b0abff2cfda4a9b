// The tables and the row kernel that the 8-bit resizers share.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "runtime/bands.h"
#include "runtime/byte_pairs.h"
#include "runtime/function_ref.h"
#include "runtime/memory.h"

namespace zelvorin::align {

// For each destination column, or row, the source columns or rows that it reads.
class ResizeTaps {
 public:
  static constexpr int kUnitFraction = 256;

  explicit ResizeTaps(MemHandle mem) : first_(mem), nearest_(mem), fraction_(mem) {}

  // Spreads `count` taps over the source from `begin` to `end`, and keeps them below `sourceLength`.
  Status mapCentres(int begin, int end, int count, int sourceLength);
  Status mapCorners(float begin, float end, int count, int sourceLength);

  int count() const { return first_.count(); }
  int sourceLength() const { return sourceLength_; }
  int first(int index) const { return first_[index]; }
  int second(int index) const { return std::min(first_[index] + 1, sourceLength_ - 1); }
  int nearest(int index) const { return nearest_[index]; }
  // The weight of the second sample, from 0 to kUnitFraction.
  int fraction(int index) const { return fraction_[index]; }

 private:
  template <typename Position>
  Status fill(int count, int sourceLength, const Position& positionOf);

  Buffer<int32_t> first_;
  Buffer<int32_t> nearest_;
  Buffer<uint16_t> fraction_;
  int sourceLength_ = 0;
};

// Fetches the byte pairs at the same offsets of row after row.
class PairFetcher {
 public:
  // Every offsetOf(0) to offsetOf(count - 1) leaves room for a pair in `rowBytes`.
  Status prepare(MemHandle mem, int count, int rowBytes, FunctionRef<int(int index)> offsetOf);
  // The room that fetch needs.
  int paddedCount() const { return offsets_.count(); }
  void fetch(const uint8_t* row, BytePair* pairs) const;

 private:
  static constexpr int32_t kScattered = -1;

  Buffer<int32_t> offsets_;     // the last one repeats up to a whole group
  Buffer<uint16_t> positions_;  // their low bits
  Buffer<int32_t> windows_;     // where each group's window starts, or kScattered
};

// Makes destination rows from pairs of source rows. Each thread needs its own.
class RowInterpolator {
 public:
  // `columns` has at least one tap.
  Status prepare(MemHandle mem, const ResizeTaps& columns);
  void interpolate(const uint8_t* upper, const uint8_t* lower, int rowFraction, uint8_t* out);

 private:
  int count_ = 0;
  bool loneColumn_ = false;  // the source has no pair
  PairFetcher fetcher_;
  Buffer<uint16_t> fractions_;
  Buffer<BytePair> upper_;
  Buffer<BytePair> lower_;
};

// One for each band, all made before any band writes.
using BandInterpolators = std::array<RowInterpolator, kBandCount>;
Status allocateInterpolators(MemHandle mem, const ResizeTaps& columns, BandInterpolators& interpolators);

}  // namespace zelvorin::align
