// The stored form of a cascade. A table is a header followed by one block per stage, all little-endian.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <span>

#include "runtime/numeric.h"

namespace zelvorin::face {

static_assert(std::endian::native == std::endian::little, "tables are read in place");

using ModelTable = std::span<const uint8_t>;

constexpr int kWindowSide = 20;

struct ModelTableHeader {
  uint32_t identifier = 0;  // not used; a mirrored table carries its parent's
  int32_t stageCount = 0;
  int32_t windowWidth = kWindowSide;
  int32_t windowHeight = kWindowSide;
};

// Every feature votes through a lookup table of signed 16-bit entries.
constexpr int kLutBins = 48;
constexpr int kLutBytes = kLutBins * 2;

// Maps a feature's normalised value onto the bins of its lookup table.
struct FeatureParams {
  int32_t bias = 0;
  int32_t scale = 0;
};

// Rectangle tables store where the bins start (p0), point tables the bias that follows from it.
constexpr int32_t biasOf(int32_t binStart) { return static_cast<int32_t>(8192u - static_cast<uint32_t>(binStart)); }

// A stage of a rectangle table is this record, then the features by type, each as its rectangles, p0 and p1, then the
// lookup tables: the own ones first, and in a root table the shared ones after them.
constexpr int kRectTypeCount = 11;
struct RectStageRecord {
  int32_t total = 0;
  std::array<int32_t, kRectTypeCount> counts{};  // of types 1 to 11
  int32_t threshold = 0;
};

// A stage of a point table is this record, then the 16-bit point codes of its features by type, and in a root table
// their FeatureParams and their lookup tables.
constexpr int kPointTypeCount = 4;
struct PointStageRecord {
  int32_t count = 0;
  int32_t threshold = 0;
  std::array<int32_t, kPointTypeCount> counts{};  // of features with 2, 4, 6 and 8 points
};

// Walks untrusted bytes. Once a step fails, all later ones do.
class TableReader {
 public:
  explicit TableReader(ModelTable table) : rest_(table) {}

  // The next `bytes` bytes; null when there are fewer.
  const uint8_t* take(int64_t bytes) {
    ok_ = ok_ && bytes >= 0 && static_cast<uint64_t>(bytes) <= rest_.size();
    if (!ok_) return nullptr;
    const uint8_t* start = rest_.data();
    rest_ = rest_.subspan(static_cast<size_t>(bytes));
    return start;
  }

  template <typename Record>
  Record read() {
    const uint8_t* bytes = take(sizeof(Record));
    return bytes != nullptr ? loadUnaligned<Record>(bytes) : Record{};
  }

  bool ok() const { return ok_; }
  bool endedExactly() const { return ok_ && rest_.empty(); }

 private:
  ModelTable rest_;
  bool ok_ = true;
};

// True when no count is negative and they add up to the total.
constexpr bool countsAddUp(std::span<const int32_t> counts, int32_t total) {
  int64_t sum = 0;
  for (const int32_t count : counts) {
    if (count < 0) return false;
    sum += count;
  }
  return sum == total;
}

}  // namespace zelvorin::face
