/*
 * Corrects a mask in place by comparing pixels with the colours that the mask itself marks. One
 * group of functions judges a colour by its share in a histogram, the other by its deviation from
 * the mean in terms of the variance. The model is complete before the first pixel changes, so the
 * outcome does not depend on the order of the scan. Pruning clears pixels whose colour is rare or
 * far off; growing marks those whose colour is common or close.
 */
#include "facemask/ops/colour/colour_models.h"

#include "facemask/core/mask_math.h"
#include "facemask/ops/colour/colour_stats.h"
#include "facemask/ops/colour/cube_histograms.h"
#include "facemask/ops/pixels.h"

namespace zelvorin::facemask {
namespace {

using Factors = std::array<int, 3>;

// A mode outside the table gives zeros.
template <typename T, size_t kModes>
T settingOf(int mode, const T (&table)[kModes]) {
  // The cast turns a negative mode into a huge number, so one comparison catches both ends.
  return static_cast<size_t>(mode) < kModes ? table[mode] : T{};
}

// Calls decide(x, mask pixel, share of its colour's bin) for every pixel.
template <typename Decide>
MaskStatus decideByHistogram(MemHandle mem, const MaskMatrix* image, const MaskMatrix* mask, Decide decide) {
  OwnedCubeHistogram histogram(mem);
  // The bin count has to be set before the histogram is filled.
  histogram->levels = 32;
  RETURN_IF_FAILED(fillCubeHistogram(mem, image, mask, kFace, histogram.get()));
  // With nothing marked there is no share to divide by, and the mask stays as it is.
  if (histogram->total == 0) return MaskStatus::kOk;
  forEachPixel(mask->bounds(), [&](int x, int y) {
    const auto bin = static_cast<double>(histogram->at(colourAt(*image, x, y)));
    decide(x, mask->row(y)[x], bin / static_cast<double>(histogram->total));
  });
  return MaskStatus::kOk;
}

// Clears the pixels for which fits(statistics, colour) does not hold.
template <typename Fits>
MaskStatus pruneByStats(const MaskMatrix* image, const MaskMatrix* mask, Fits fits) {
  ColourStats stats;
  RETURN_IF_FAILED(maskedColourStatsInterior(image, mask, kFace, &stats));
  forEachPixel(mask->bounds(), [&](int x, int y) {
    // The statistics come from the pixels at kFace, but any value other than background is tested
    // and may be cleared.
    if (mask->row(y)[x] != kBackground && !fits(stats, colourAt(*image, x, y))) mask->row(y)[x] = kBackground;
  });
  return MaskStatus::kOk;
}

MaskStatus pruneByFactors(const MaskMatrix* image, const MaskMatrix* mask, const Factors& factors) {
  return pruneByStats(image, mask,
                      [&](const ColourStats& stats, Colour colour) { return stats.admits(colour, factors); });
}

float gaussianWeight(const ColourStats& stats, Colour colour) {
  constexpr float kChannelWeights[] = {0.2f, 2, 2};
  const auto squares = stats.squaredDeviations(colour);
  int64_t exponent = 0;  // in units of 1e-5
  for (int channel = 0; channel < 3; ++channel) {
    // The added 1 keeps the divisor above zero for a channel of one constant value. With a
    // variance of 50, a channel of weight 2 gets 2 / 101, stored as 1980; a squared deviation of
    // 25 then adds 49500, which is 0.495 in the exponent.
    const float weight = kChannelWeights[channel] / static_cast<float>(2 * stats.variance[channel] + 1);
    exponent += squares[channel] * truncateTo<int64_t>(weight * 100000);
  }
  return maskExp(static_cast<float>(-(static_cast<double>(exponent) * 0.00001)));
}

}  // namespace

MaskStatus pruneByColourHistogram(MemHandle mem, const MaskMatrix* image, const MaskMatrix* mask, int mode) {
  if (image == nullptr || mask == nullptr) return MaskStatus::kNullArgument;
  // In mode 1, a colour whose bin holds 29 of 5000 marked pixels has a share of 0.0058 and is
  // cleared. A mode outside the table gives 0, which clears nothing.
  const double minShare = settingOf(mode, {0.004, 0.006, 0.008});
  return decideByHistogram(mem, image, mask, [=](int, uint8_t& pixel, double share) {
    if (pixel == kFace && share < minShare) pixel = kBackground;
  });
}

MaskStatus pruneByColourHistogramSides(MemHandle mem, const MaskMatrix* image, const MaskMatrix* mask, int leftColumn,
                                       int rightColumn, int mode) {
  if (image == nullptr || mask == nullptr) return MaskStatus::kNullArgument;
  const double minShare = settingOf(mode, {0.008, 0.012, 0.02});
  return decideByHistogram(mem, image, mask, [=](int x, uint8_t& pixel, double share) {
    // Both limit columns belong to the sides. Pixels between them are kept however rare their
    // colour, though they count in the histogram.
    if ((x <= leftColumn || x >= rightColumn) && pixel == kFace && share < minShare) pixel = kBackground;
  });
}

MaskStatus growByColourHistogram(MemHandle mem, const MaskMatrix* image, const MaskMatrix* mask) {
  constexpr double kMinShare = 0.01;
  return decideByHistogram(mem, image, mask, [](int, uint8_t& pixel, double share) {
    // Background pixels qualify wherever they lie, not just next to the face, and those added do
    // not raise any share.
    if (pixel == kBackground && share > kMinShare) pixel = kFace;
  });
}

MaskStatus pruneByColourGaussian(const MaskMatrix* image, const MaskMatrix* mask, int mode) {
  // Mode 0 and modes outside the table set a limit of 0, which no exponential falls below, so
  // nothing is pruned.
  const double minWeight = settingOf(mode, {0.0, 0.008, 0.015, 0.05, 0.1});
  return pruneByStats(
      image, mask, [=](const ColourStats& stats, Colour colour) { return gaussianWeight(stats, colour) >= minWeight; });
}

MaskStatus pruneByColourBox(const MaskMatrix* image, const MaskMatrix* mask, int mode) {
  constexpr Factors kFactorsByMode[] = {{8, 4, 4}, {6, 3, 3}, {6, 2, 2}, {4, 2, 2}};
  return pruneByFactors(image, mask, settingOf(mode, kFactorsByMode));
}

MaskStatus pruneByColourBox3(const MaskMatrix* image, const MaskMatrix* mask) {
  return pruneByFactors(image, mask, {3, 3, 3});
}

MaskStatus growBelowRectByColour(const MaskMatrix& image, const MaskMatrix& mask, int spread, const ImageRect& face) {
  constexpr double kMinWeight = 0.015;
  ColourStats stats;
  if (const MaskStatus status = maskedColourStatsInterior(&image, &mask, kFace, &stats); failed(status)) {
    return allowEmpty(status);
  }
  // The middle half of the face's width, from its bottom down by two thirds of its height. A face
  // 80 wide from column 100, with height 90 and bottom 200, gives columns 120 to 160 and rows 200
  // to 260, if the image reaches that far.
  const ImageRect neck = {face.left + face.width() / 4, face.bottom, face.right - face.width() / 4,
                          std::min(face.bottom + 2 * face.height() / 3, image.height - 1)};
  forEachPixel(clipTo(neck, mask.bounds()), [&](int x, int y) {
    const auto squares = stats.squaredDeviations(colourAt(image, x, y));
    float exponent = 0;
    for (int channel = 0; channel < 3; ++channel) {
      // A larger `spread` divides the deviation by more and so admits colours further from the
      // mean.
      exponent += static_cast<float>(squares[channel]) / static_cast<float>(spread * stats.variance[channel] + 1);
    }
    // The limit of 0.015 corresponds to an exponent of about 4.2, summed over the three channels.
    if (maskExp(-exponent) > kMinWeight) mask.row(y)[x] = kFace;
  });
  return MaskStatus::kOk;
}

}  // namespace zelvorin::facemask
