// The windows that the trackers compare. Their samples are 32 times an intensity.
#pragma once

#include <cstdint>

#include "qel/alloc.h"
#include "qel/types.h"
#include "runtime/plane.h"

namespace zelvorin::qel {

using GrayView = Plane<const uint8_t>;
using Window = Plane<int16_t>;

constexpr int kWindowScale = 32;

// The samplers fill a window whose first sample lies at `corner`. Pixels past the image's edge repeat the edge.

// Bilinear samples `step` pixels apart.
void sampleWindow(GrayView image, Window window, Point2f corner, int step = 1);
// The means of blocks of 2^level x 2^level bilinear samples.
void sampleWindowBoxes(GrayView image, Window window, Point2f corner, int level);
// Bilinear samples any distance apart, of an image of at least 2 x 2 pixels.
void sampleWindowScaled(GrayView image, Window window, Point2f corner, float step);

// The sums of the products of a window's derivatives, scaled by 2^-20.
struct GradientTensor {
  double xx = 0;
  double xy = 0;
  double yy = 0;

  double determinant() const { return xx * yy - xy * xy; }
};

// What one comparison of the two windows gives.
struct WindowMatch {
  Point2f step;      // towards the best match, in samples
  double meanError;  // the mean absolute difference, in grey levels
};

// Holds one point's reference window and solves the Lucas-Kanade step for windows of the current image.
class WindowMatcher {
 public:
  explicit WindowMatcher(Size size);

  // To be sampled before calcScharrDeriv: the window with a border of one sample.
  Window reference();
  // To be sampled before compare.
  Window current();

  // Differentiates the reference window.
  void calcScharrDeriv();
  // The tensor's smaller eigenvalue, per sample.
  double minEigenvalue() const;
  bool isSolvable() const;

  // The step is meaningful only when isSolvable().
  WindowMatch compare();

 private:
  // The parts of storage_. All but the last are paddedArea_ long, with no gaps between the rows.
  struct Buffers {
    struct Derivatives {
      int16_t* dx;
      int16_t* dy;
    };

    int16_t* interior;           // the reference window, I, without its border
    Derivatives I_deriv_winbuf;  // of the interior
    int16_t* J_winbuf;           // the window of the current image, J
    int16_t* difference;         // J - I
    int16_t* bordered;
  };

  Size size_;
  size_t paddedArea_;  // the window's samples and zeros up to a whole number of vectors
  GradientTensor tensor_;
  Scratch<int16_t, 2056> storage_;
  Buffers buffers_;
};

}  // namespace zelvorin::qel
