#pragma once

#include "qel/geometry/interpolation.h"
#include "qel/mat.h"

namespace zelvorin::qel {

// A rectangle of the source, in pixels, that need not lie on the pixel grid.
struct SourceRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  constexpr double area() const { return width > 0 && height > 0 ? width * height : 0; }
  constexpr bool inSize(Size size) const {
    return x >= 0 && x + width <= size.width && y >= 0 && y + height <= size.height;
  }
};

// Scales src to `dsize`, or by the factors fx and fy when `dsize` is 0 x 0. Pixel centres are aligned. dst may be src.
//
// An unchanged size is a copy. Otherwise these are served, and anything else is fatal:
//   INTER_NEAREST  every integer depth
//   INTER_LINEAR   8-bit with 1 or 3 channels, and one-channel 32-bit float; but integer images that shrink by whole
//                  factors are treated as under INTER_AREA
//   INTER_AREA     8-bit unsigned and 16-bit; at most 4 channels unless the factors are whole
void resize(const Mat& src, Mat& dst, Size dsize, double fx = 0, double fy = 0,
            Interpolation interpolation = INTER_LINEAR);

// Scales the rectangle `srect` of src to `dsize`. INTER_AREA heeds the rectangle's origin only at whole factors.
void resize(const Mat& src, Mat& dst, const SourceRect& srect, Size dsize, Interpolation interpolation);

// The two area paths by themselves, which serve the float depths too. The caller creates dst, with src's type.
// resizeAreaFast averages boxes of whole pixels, so src must be exactly scale_x by scale_y times as large as dst.
// resizeArea weighs each source pixel by how much of it a cell of scale_x by scale_y pixels covers.
void resizeAreaFast(const Mat& src, Mat& dst, int scale_x, int scale_y);
void resizeArea(const Mat& src, Mat& dst, double scale_x, double scale_y);

}  // namespace zelvorin::qel
