/*
 * Shrinks the image, turns the copy into gradients in place, counts them by strength and picks the
 * class from the shares of the counts.
 */
#include "fusion/frame_class.h"

#include "align/filters/toolkit_filters.h"
#include "align/resize/nearest.h"

namespace zelvorin::fusion {
namespace {

constexpr int kShrinkFactor = 8;

struct GradientCensus {
  int64_t zeros = 0;
  int64_t lows = 0;
  int64_t mids = 0;
  int64_t highs = 0;
};

// Gradients from 4 to 11 fall in no bin, so the four counts need not add up to the pixel count.
GradientCensus countGradients(Plane<const uint8_t> gradients) {
  GradientCensus census;
  for (int y = 0; y < gradients.height; ++y) {
    for (const uint8_t gradient : std::span(gradients.row(y), gradients.width)) {
      census.zeros += gradient == 0;
      census.lows += gradient >= 1 && gradient <= 3;
      census.mids += gradient >= 12 && gradient <= 20;
      census.highs += gradient >= 21;
    }
  }
  return census;
}

// Busy is tested first and wins when both tests hold. Of 100 pixels, 34 highs or 41 mids and highs
// make it busy, as 5 * 41 / 2 is 102; 40 do not. Otherwise 8 highs are softly textured, 9
// textured.
FrameClass classOf(const GradientCensus& census, int64_t pixels) {
  if (3 * census.highs > pixels || 5 * (census.mids + census.highs) / 2 > pixels) return kBusy;
  if (3 * census.zeros > pixels || 5 * (census.lows + census.zeros) / 2 > pixels) return kFlat;
  return 12 * census.highs < pixels ? kSoftlyTextured : kTextured;
}

}  // namespace

Status classifyFrame(MemHandle mem, const PlanarImage& image, FrameClass& frameClass) {
  OwnedImage small;
  RETURN_IF_FAILED(small.create(image.width / kShrinkFactor, image.height / kShrinkFactor, ZQ_COLOR_FMT_GRAY, mem));
  align::resizeNearestParallel(image, nullptr, *small);
  align::gradientWeightMaps(*small, *small);
  frameClass = classOf(countGradients(small->luma()), int64_t{small->width} * small->height);
  return Status::kOk;
}

}  // namespace zelvorin::fusion
