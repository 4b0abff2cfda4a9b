// The tables and the row kernel that the 8-bit resizers share.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "runtime/bands.h"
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
  int first(int index) const { return first_[index]; }
  int second(int index) const { return std::min(first_[index] + 1, sourceLength_ - 1); }
  int nearest(int index) const { return nearest_[index]; }
  // The weight of the second sample, from 0 to kUnitFraction.
  int fraction(int index) const { return fraction_[index]; }

 private:
  friend class RowInterpolator;

  template <typename Position>
  Status fill(int count, int sourceLength, const Position& positionOf);

  Buffer<int32_t> first_;
  Buffer<int32_t> nearest_;
  Buffer<uint16_t> fraction_;
  int sourceLength_ = 0;
};

// Makes destination rows from pairs of source rows. Each thread needs its own.
class RowInterpolator {
 public:
  // `columns` has at least one tap, and outlives the interpolator.
  Status prepare(MemHandle mem, const ResizeTaps& columns);
  void interpolate(const uint8_t* upper, const uint8_t* lower, int rowFraction, uint8_t* out);

 private:
  struct Neighbours {
    uint16_t left;
    uint16_t right;
  };

  const ResizeTaps* columns_ = nullptr;
  int firstColumn_ = 0;  // the source columns that any tap reads
  int lastColumn_ = 0;
  Buffer<uint16_t> blended_;       // by source column
  Buffer<Neighbours> neighbours_;  // by destination column
};

// One for each band, all made before any band writes.
using BandInterpolators = std::array<RowInterpolator, kBandCount>;
Status allocateInterpolators(MemHandle mem, const ResizeTaps& columns, BandInterpolators& interpolators);

}  // namespace zelvorin::align
