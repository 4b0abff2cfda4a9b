/*
 * Turns the marked pixels of an image or matrix into a whole-number mean and variance per channel.
 * One pass feeds the count, sums and sums of squares into a ColourMoments, which derives both
 * results afterwards, so no second pass around the mean is needed. The public functions check
 * their arguments, choose the pixels and decide what an empty selection means: the record stays as
 * it was, becomes zeros, or the call returns kEmpty.
 */
#include "facemask/ops/colour/colour_stats.h"

#include "facemask/ops/pixels.h"

namespace zelvorin::facemask {
namespace {

// Beyond this the 16-bit reciprocal of the count is too coarse to divide by.
constexpr int64_t kMaxReciprocalCount = 4096;

struct ColourMoments {
  int64_t count = 0;
  std::array<int64_t, 3> sums = {};
  std::array<int64_t, 3> squares = {};

  void add(Colour colour) {
    ++count;
    sums = {sums[0] + colour.c0, sums[1] + colour.c1, sums[2] + colour.c2};
    squares = {squares[0] + colour.c0 * colour.c0, squares[1] + colour.c1 * colour.c1,
               squares[2] + colour.c2 * colour.c2};
  }

  // The caller supplies the division, used for mean and variance alike. It must suit the count at
  // hand, since nothing here tests for zero.
  template <typename Divide>
  ColourStats stats(Divide byCount) const {
    ColourStats result;
    for (int channel = 0; channel < 3; ++channel) {
      const int64_t mean = byCount(sums[channel]);
      result.mean[channel] = mean;
      // The expanded sum of (value - mean)² needs the totals alone and stays exact for a rounded
      // mean. Values 10 and 13 give sum 23, squares 269 and mean 11; 269 - 506 + 242 = 5, which is
      // 1 + 4, and 5 / 2 gives a variance of 2.
      result.variance[channel] = byCount(squares[channel] - 2 * mean * sums[channel] + count * mean * mean);
    }
    return result;
  }

  ColourStats stats() const {
    return count == 0 ? ColourStats{} : stats([this](int64_t sum) { return sum / count; });
  }
};

ColourMoments momentsOfFace(const FaceMaskImage& image, const MaskMatrix& mask) {
  ColourMoments moments;
  forEachColour(image, [&](int x, int y, Colour colour) {
    if (mask.row(y)[x] == kFace) moments.add(colour);
  });
  return moments;
}

}  // namespace

MaskStatus maskedColourStats(const FaceMaskImage* image, const MaskMatrix* mask, ColourStats* stats) {
  if (image == nullptr || mask == nullptr || stats == nullptr) return MaskStatus::kNullArgument;
  if (isPacked24(image->format)) return maskedColourStats24(image, mask, stats);
  return image->format == MaskFormat::kPacked422 ? maskedColourStats422(image, mask, stats) : MaskStatus::kOk;
}

MaskStatus maskedColourStats24(const FaceMaskImage* image, const MaskMatrix* mask, ColourStats* stats) {
  if (image == nullptr || mask == nullptr || stats == nullptr) return MaskStatus::kNullArgument;
  if (!isPacked24(image->format) || !sameSize(*image, *mask)) return MaskStatus::kBadValue;
  const ColourMoments moments = momentsOfFace(*image, *mask);
  if (moments.count > 0) *stats = moments.stats();
  return MaskStatus::kOk;
}

MaskStatus maskedColourStats422(const FaceMaskImage* image, const MaskMatrix* mask, ColourStats* stats) {
  if (image == nullptr || mask == nullptr || stats == nullptr) return MaskStatus::kNullArgument;
  if (image->format != MaskFormat::kPacked422 || !sameSize(*image, *mask)) return MaskStatus::kBadValue;
  *stats = momentsOfFace(*image, *mask).stats();
  return MaskStatus::kOk;
}

MaskStatus maskedColourStatsInterior(const MaskMatrix* image, const MaskMatrix* mask, int label, ColourStats* stats) {
  if (image == nullptr || mask == nullptr || stats == nullptr) return MaskStatus::kNullArgument;
  if (!sameSize(*image, *mask)) return MaskStatus::kBadValue;
  ColourMoments moments;
  forEachPixel(interiorOf(image->bounds(), 1), [&](int x, int y) {
    if (mask->row(y)[x] == label) moments.add(colourAt(*image, x, y));
  });
  if (moments.count == 0) return MaskStatus::kEmpty;
  // Rounding down twice makes quotients low: three pixels that sum to 300 give the reciprocal
  // 21845, and 300 * 21845 >> 16 is 99, not 100. The return above keeps a zero count out of this
  // division.
  const int64_t reciprocal = 65536 / moments.count;
  *stats = moments.count > kMaxReciprocalCount ? moments.stats()
                                               : moments.stats([=](int64_t sum) { return sum * reciprocal >> 16; });
  return MaskStatus::kOk;
}

MaskStatus maskedColourStatsRect(const MaskMatrix* image, const MaskMatrix* mask, int label, ColourStats* stats,
                                 const ImageRect& rect) {
  if (image == nullptr || mask == nullptr || stats == nullptr) return MaskStatus::kNullArgument;
  // The part of the image under the mask. Clipping to it keeps the mask index in range: a
  // rectangle over columns 10 to 49 with a mask 20 wide is read at columns 10 to 29, which are
  // mask columns 0 to 19.
  const ImageRect covered = {rect.left, rect.top, rect.left + mask->width, rect.top + mask->height};
  ColourMoments moments;
  forEachPixel(clipTo(clipTo(rect, covered), image->bounds()), [&](int x, int y) {
    if (mask->row(y - rect.top)[x - rect.left] == label) moments.add(colourAt(*image, x, y));
  });
  *stats = moments.stats();
  return MaskStatus::kOk;
}

}  // namespace zelvorin::facemask
