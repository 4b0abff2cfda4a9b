/*
 * Scores a picture against a known truth by mean squared error, over an area or block by block.
 * The comparisons with a baseline crop all planes to the same rectangle first, so the planes must
 * be aligned and cover it.
 */
#include "sim/rig/quality.h"

#include <cmath>

#include "runtime/numeric.h"

namespace zelvorin::sim {

double meanSquaredError(Plane<const uint8_t> picture, Plane<const uint8_t> truth) {
  int64_t sum = 0;
  for (int y = 0; y < truth.height; ++y) {
    for (int x = 0; x < truth.width; ++x) {
      const int64_t error = picture.at(x, y) - truth.at(x, y);
      sum += error * error;
    }
  }
  // The size comes from the truth, so the picture must be at least as large.
  return static_cast<double>(sum) / truth.width / truth.height;
}

double gainOver(Plane<const uint8_t> picture, Plane<const uint8_t> baseline, Plane<const uint8_t> truth,
                const ImageRect& area) {
  // Errors of 40 for the baseline and 10 for the picture give 10 * log10(4), about 6 dB.
  return 10 * std::log10(meanSquaredError(baseline.crop(area), truth.crop(area)) /
                         meanSquaredError(picture.crop(area), truth.crop(area)));
}

double harmedPercent(Plane<const uint8_t> picture, Plane<const uint8_t> baseline, Plane<const uint8_t> truth) {
  constexpr int kBlock = 16;
  int blocks = 0;
  int harmed = 0;
  for (int y = 0; y + kBlock <= truth.height; y += kBlock) {
    for (int x = 0; x + kBlock <= truth.width; x += kBlock, ++blocks) {
      const ImageRect block = {x, y, x + kBlock, y + kBlock};
      // The flat 25 tolerates an error of 5 levels per pixel even where the baseline is perfect.
      // Partial blocks at the right and bottom are not counted.
      const double allowed = 2 * meanSquaredError(baseline.crop(block), truth.crop(block)) + 25;
      if (meanSquaredError(picture.crop(block), truth.crop(block)) > allowed) ++harmed;
    }
  }
  return blocks > 0 ? 100.0 * harmed / blocks : 0;
}

ImageRect centreOf(const ImageRect& bounds, double share) {
  const int marginX = roundTo(bounds.width() * (1 - share) / 2);
  const int marginY = roundTo(bounds.height() * (1 - share) / 2);
  return {bounds.left + marginX, bounds.top + marginY, bounds.right - marginX, bounds.bottom - marginY};
}

}  // namespace zelvorin::sim
