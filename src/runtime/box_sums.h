// Sums over a square window that slides down an 8-bit plane. The box filters built on it each divide and round
// the sums their own way.
#pragma once

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <utility>

#include "runtime/memory.h"
#include "runtime/numeric.h"
#include "runtime/plane.h"

namespace zelvorin::inline runtime {

// What a pixel adds to the sum. Any callable from a byte to an unsigned number will do.
struct PixelValue {
  constexpr uint32_t operator()(uint8_t pixel) const { return pixel; }
};
struct PixelSquare {
  constexpr uint32_t operator()(uint8_t pixel) const { return static_cast<uint16_t>(pixel * pixel); }
};

// Yields, row after row, the sum of the (2 radius + 1)^2 terms around each pixel. The edge rows and columns of the
// view repeat outward, so crop the view to replicate at a rectangle instead. `Sum` is unsigned and must hold a whole
// window: uint16_t, which is twice as fast, does for pixel values up to radius 7.
//
// The source is read `radius` rows ahead and `radius + 1` rows behind, so it cannot be overwritten on the way. For
// speed, call nextRow inside withWideVectors.
template <typename Sum = uint32_t, typename Term = PixelValue>
class BoxSums {
 public:
  explicit BoxSums(MemHandle mem = kHeap, Term term = {}) : term_(term), storage_(mem) {}

  // Places the window on `firstRow` of a source that is not empty.
  Status start(Plane<const uint8_t> source, int radius, int firstRow = 0) {
    assert(!source.empty() && radius >= 0);
    RETURN_IF_FAILED(storage_.assign(3 * (source.width + 2 * int64_t{radius}), 0));
    source_ = source;
    radius_ = radius;
    row_ = firstRow;
    // The window starts one row too high, so that every nextRow begins with a slide.
    Sum* columns = storage_.data() + radius;
    for (int y = firstRow - 1 - radius; y < firstRow + radius; ++y) {
      const uint8_t* pixels = sourceRow(y);
      for (int x = 0; x < source.width; ++x) columns[x] = static_cast<Sum>(columns[x] + term_(pixels[x]));
    }
    return Status::kOk;
  }

  int area() const { return (2 * radius_ + 1) * (2 * radius_ + 1); }
  // The sums of the columns under the current row, with the `radius` repeated columns on each side: entry 0 is
  // column -radius. Valid until the next call of nextRow.
  const Sum* paddedColumnSums() const { return storage_.data(); }

  // The sums of the next row, one per column of the source, valid until the next call.
  const Sum* nextRow() {
    slideColumnSums();
    return sumAcross();
  }

 private:
  const uint8_t* sourceRow(int y) const { return source_.row(clampIndex(y, source_.height)); }

  void slideColumnSums() {
    const int width = source_.width;
    const Term term = term_;
    const uint8_t* entering = sourceRow(row_ + radius_);
    const uint8_t* leaving = sourceRow(row_ - radius_ - 1);
    Sum* __restrict columns = storage_.data() + radius_;
    for (int x = 0; x < width; ++x) columns[x] = static_cast<Sum>(columns[x] + term(entering[x]) - term(leaving[x]));
    std::fill_n(columns - radius_, radius_, columns[0]);
    std::fill_n(columns + width, radius_, columns[width - 1]);
    ++row_;
  }

  // A running total would be serial. Instead the runs double in length, taking one more column wherever the window's
  // side has a binary 1: a few passes that all vectorise.
  const Sum* sumAcross() {
    const unsigned side = 2 * radius_ + 1;
    const int padded = source_.width + 2 * radius_;
    const Sum* columns = storage_.data();
    const Sum* runs = columns;
    Sum* longer = storage_.data() + padded;
    Sum* spare = longer + padded;
    for (int bit = static_cast<int>(std::bit_width(side)) - 2; bit >= 0; --bit) {
      const int length = static_cast<int>(side >> bit);
      const int count = padded - length + 1;
      const Sum* secondHalves = runs + length / 2;
      Sum* __restrict out = longer;
      if (length % 2 == 0) {
        for (int x = 0; x < count; ++x) out[x] = static_cast<Sum>(runs[x] + secondHalves[x]);
      } else {
        const Sum* last = columns + length - 1;
        for (int x = 0; x < count; ++x) out[x] = static_cast<Sum>(runs[x] + secondHalves[x] + last[x]);
      }
      runs = longer;
      std::swap(longer, spare);
    }
    return runs;
  }

  Term term_;
  Buffer<Sum> storage_;  // the padded column sums, then two rows of partial sums
  Plane<const uint8_t> source_;
  int radius_ = 0;
  int row_ = 0;
};

}  // namespace zelvorin::inline runtime
