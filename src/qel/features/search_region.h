#pragma once

#include <cstdint>

#include "qel/alloc.h"
#include "qel/features/lk_window.h"

namespace zelvorin::qel {

// The part of the current image in which PyrLKTracker looks for one point, resampled to the reference's spacing.
class SearchRegion {
 public:
  // `fullSize` is the number of samples where no edge of the image cuts the region.
  explicit SearchRegion(Size fullSize);

  // Samples `image`, which has at least 2 x 2 pixels, `spacing` apart and up to `reach` pixels from `centre`.
  void resample(GrayView image, Point2f centre, Point2f reach, float spacing);

  void applyLut(const uint8_t* lut);

  // Shifts the samples towards the mean of the reference pixels `spacing` apart from centre - reach on. Does nothing
  // where an edge cuts either of the two.
  void matchBrightness(GrayView reference, Point2f centre, Point2f reach, int spacing);

  // Fills a window whose first sample lies at `corner` of the image; false when it does not fit into the region.
  bool sample(Window window, Point2f corner) const;

 private:
  void interpolate(GrayView image, float spacing);

  Size fullSize_;
  Size size_;
  Point2f origin_;  // in the image
  Point2f samplesPerPixel_;
  Scratch<uint8_t> samples_;  // rows without gaps
  Scratch<int> columns_;      // the image column to the left of each region column
  Scratch<int16_t> columnWeights_;
  Scratch<uint8_t> imageRows_;  // two rows of the image, sampled at the columns
};

}  // namespace zelvorin::qel
