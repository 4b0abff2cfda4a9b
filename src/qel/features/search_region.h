#pragma once

#include <cstdint>

#include "qel/alloc.h"
#include "qel/features/lk_window.h"
#include "qel/geometry/linear_tap.h"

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
  // Where the region's columns lie in the image. The last one repeats up to a whole group of pairs.
  class Columns {
   public:
    explicit Columns(int capacity);

    void place(float origin, float spacing, int count, int imageWidth);
    int paddedCount() const { return paddedCount_; }
    void sample(const uint8_t* row, uint8_t* out) const;

   private:
    Scratch<int> indices_;         // the image column to the left of each
    Scratch<uint16_t> positions_;  // their low bits
    Scratch<int16_t> weights_;
    int paddedCount_ = 0;
    bool grouped_ = false;  // every group's pixels lie in one window
  };

  void interpolate(GrayView image, float spacing);

  Size fullSize_;
  Size size_;
  Point2f origin_;  // in the image
  Point2f samplesPerPixel_;
  Scratch<uint8_t> samples_;  // rows without gaps
  Columns columns_;
  Scratch<LinearTap<int>> rowTaps_;  // into imageRows_
  Scratch<uint8_t> imageRows_;       // the image's rows under the region, sampled at the columns
};

}  // namespace zelvorin::qel
