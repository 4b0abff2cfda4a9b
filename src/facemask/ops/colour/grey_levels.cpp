/*
 * Builds histograms of 256 grey levels and searches them for the threshold that best parts the
 * masked pixels into dark and bright. Both masked splits run findSplit, which counts the levels
 * and fills the GreySplit, and then keepAbove, which writes the output. The region variant puts
 * tests of strength, occupancy and position between the two steps. When one of them stops it, the
 * result is still kOk and the split is filled, but the output is untouched.
 */
#include "facemask/ops/colour/grey_levels.h"

#include <cstdlib>

#include "facemask/ops/pixels.h"
#include "runtime/numeric.h"

namespace zelvorin::facemask {
namespace {

// A null mask marks every pixel.
MaskStatus countLevels(const MaskMatrix& image, const MaskMatrix* mask, const ImageRect& area,
                       GreyHistogram& histogram) {
  if (image.channels != 1 && image.channels != 3) return MaskStatus::kBadValue;
  if (mask != nullptr && !sameSize(image, *mask)) return MaskStatus::kBadValue;
  histogram = {};
  forEachPixel(area, [&](int x, int y) {
    if (mask != nullptr && mask->row(y)[x] != kFace) return;
    ++histogram[image.channels == 1 ? image.row(y)[x] : greyOf(colourAt(image, x, y))];
  });
  return MaskStatus::kOk;
}

// One pass over the levels moves pixels from the bright class to the dark one; the bright class is
// what remains of the totals. With 10 pixels at level 50 and 30 at 150, the split after level 50
// has share 0.25 and gap 100, so it scores 0.25 * 0.75 * 100² = 1875 and sets the threshold to 51.
MaskStatus findSplit(const MaskMatrix& grey, const MaskMatrix& mask, const ImageRect& area, GreySplit& split) {
  constexpr int kMinMeanGap = 6;
  GreyHistogram histogram;
  RETURN_IF_FAILED(countLevels(grey, &mask, area, histogram));
  int64_t count = 0;
  int64_t sum = 0;
  for (int level = 0; level < 256; ++level) {
    count += histogram[level];
    sum += int64_t{level} * histogram[level];
  }
  // Returning before the reset below leaves the caller's split as it was.
  if (count == 0) return MaskStatus::kNothingToWorkOn;

  split = {};
  int64_t darkCount = 0;
  int64_t darkSum = 0;
  for (int level = 0; level < 255; ++level) {
    darkCount += histogram[level];
    darkSum += int64_t{level} * histogram[level];
    // With one class empty there is no second mean, and the division below would be by zero.
    if (darkCount == 0 || darkCount == count) continue;
    const float share = static_cast<float>(darkCount) / static_cast<float>(count);
    const auto gap = static_cast<float>((sum - darkSum) / (count - darkCount) - darkSum / darkCount);
    const float score = share * (1 - share) * gap * gap;
    // The best score is kept rounded down, so on a plateau the threshold usually moves on to its end.
    if (score <= static_cast<float>(split.score)) continue;
    split.score = truncateTo(score);
    // Means closer than 6 levels still raise the score but leave the threshold alone. A gap of 5
    // scores at most 0.25 * 25 = 6.25, kept as 6.
    if (gap >= kMinMeanGap) split.threshold = level + 1;
  }
  return MaskStatus::kOk;
}

// Each pixel is read before it is written, so the output may be the mask itself. Pixels outside
// the area keep their value.
void keepAbove(const MaskMatrix& grey, const MaskMatrix& mask, const ImageRect& area, int threshold,
               const MaskMatrix& output) {
  forEachPixel(area, [&](int x, int y) {
    output.row(y)[x] = mask.row(y)[x] == kFace && grey.row(y)[x] > threshold ? kFace : kBackground;
  });
}

}  // namespace

MaskStatus greyFromBgrMatrix(const MaskMatrix* bgr, const MaskMatrix* grey) {
  if (bgr == nullptr || grey == nullptr || !sameSize(*bgr, *grey)) return MaskStatus::kBadValue;
  forEachPixel(bgr->bounds(),
               [&](int x, int y) { grey->row(y)[x] = static_cast<uint8_t>(greyOf(colourAt(*bgr, x, y))); });
  return MaskStatus::kOk;
}

MaskStatus greyHistogramMatrix(const MaskMatrix* image, GreyHistogram& histogram) {
  if (image == nullptr) return MaskStatus::kBadValue;
  return countLevels(*image, nullptr, image->bounds(), histogram);
}

MaskStatus greyHistogramMasked(const MaskMatrix* image, const MaskMatrix* mask, GreyHistogram& histogram) {
  if (image == nullptr || mask == nullptr) return MaskStatus::kNullArgument;
  return countLevels(*image, mask, image->bounds(), histogram);
}

MaskStatus otsuThresholdMasked(const MaskMatrix* grey, const MaskMatrix* mask, const MaskMatrix* output,
                               GreySplit& split) {
  if (grey == nullptr || mask == nullptr || output == nullptr || !sameSize(*grey, *output))
    return MaskStatus::kBadValue;
  RETURN_IF_FAILED(findSplit(*grey, *mask, grey->bounds(), split));
  // A threshold of -1 lies below every level, so without a usable split the output is a copy of
  // the mask's 255 pixels.
  keepAbove(*grey, *mask, grey->bounds(), split.threshold, *output);
  return MaskStatus::kOk;
}

MaskStatus splitRegionByGrey(const MaskMatrix* grey, const MaskMatrix* mask, const InclusiveRect& box, bool forced,
                             const MaskMatrix* output, GreySplit& split) {
  constexpr int kMinScore = 200;
  constexpr int kThresholdAllowance = 8;
  if (grey == nullptr || mask == nullptr || output == nullptr) return MaskStatus::kNothingToWorkOn;
  if (!sameSize(*grey, *output)) return MaskStatus::kBadValue;
  // The box is inclusive: in a matrix 100 wide its right edge may be 98 at most, which leaves
  // column 99 out.
  if (box.left < 0 || box.top < 0 || box.right >= grey->width - 1 || box.bottom >= grey->height - 1) {
    return MaskStatus::kNothingToWorkOn;
  }
  const ImageRect area = toExclusive(box);
  RETURN_IF_FAILED(findSplit(*grey, *mask, area, split));
  // Even for two equal halves, a score of 200 takes a gap of 29 levels (0.25 * 841 = 210). Past
  // this line the threshold has therefore been set and is not -1.
  if (split.score < kMinScore) return MaskStatus::kOk;
  // Pixels a little darker than the split now count as bright, and the caller sees the lowered
  // value. It can fall below zero, from 5 to -3 for instance; then no pixel is dark and the next
  // test ends the call.
  split.threshold -= kThresholdAllowance;

  PixelSpread bright;
  PixelSpread dark;
  forEachPixel(area, [&](int x, int y) {
    if (mask->row(y)[x] == kFace) (grey->row(y)[x] > split.threshold ? bright : dark).add(x, y);
  });
  if (bright.count == 0 || dark.count == 0) return MaskStatus::kOk;
  const Point apart = dark.centre() - bright.centre();
  // The quotient is a whole number, so the centres may differ in height by less than twice their
  // sideways distance: (10, 19) gives 1 and passes, (10, 20) gives 2 and does not. The test for
  // zero has to come before the division.
  if (forced || (apart.x != 0 && std::abs(apart.y / apart.x) <= 1))
    keepAbove(*grey, *mask, area, split.threshold, *output);
  return MaskStatus::kOk;
}

}  // namespace zelvorin::facemask
