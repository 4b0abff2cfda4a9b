// The mean colour of the pixels that a mask marks, and the spread around it.
#pragma once

#include <array>
#include <cstdint>

#include "facemask/core/matrix.h"
#include "facemask/ops/pixels.h"

namespace zelvorin::facemask {

// Per channel, rounded down. A variance is the mean squared difference from the rounded mean.
struct ColourStats {
  std::array<int64_t, 3> mean = {};
  std::array<int64_t, 3> variance = {};

  constexpr std::array<int64_t, 3> squaredDeviations(Colour colour) const {
    return {square(colour.c0 - mean[0]), square(colour.c1 - mean[1]), square(colour.c2 - mean[2])};
  }
  // In every channel the squared deviation is below that channel's factor times its variance.
  constexpr bool admits(Colour colour, const std::array<int, 3>& factors) const {
    const auto squares = squaredDeviations(colour);
    return squares[0] < factors[0] * variance[0] && squares[1] < factors[1] * variance[1] &&
           squares[2] < factors[2] * variance[2];
  }
  bool operator==(const ColourStats&) const = default;
};

// Over the pixels that are 255 in a mask of the image's size (else kBadValue). The first function picks one of the
// other two by the format, and does nothing for a format that neither takes.
MaskStatus maskedColourStats(const FaceMaskImage* image, const MaskMatrix* mask, ColourStats* stats);
// For kBgr and kYcc. An empty mask leaves the record as it is.
MaskStatus maskedColourStats24(const FaceMaskImage* image, const MaskMatrix* mask, ColourStats* stats);
// For kPacked422, without an odd last column. An empty mask gives zeros.
MaskStatus maskedColourStats422(const FaceMaskImage* image, const MaskMatrix* mask, ColourStats* stats);

// Over the pixels of a three-channel matrix that carry the label, leaving out the border; kEmpty without any. Up to
// 4096 pixels it divides by a 16-bit reciprocal, so the results come out up to 6 % low.
MaskStatus maskedColourStatsInterior(const MaskMatrix* image, const MaskMatrix* mask, int label, ColourStats* stats);

// Over the labelled pixels of a rectangle, at whose corner the mask starts. Zeros without any.
MaskStatus maskedColourStatsRect(const MaskMatrix* image, const MaskMatrix* mask, int label, ColourStats* stats,
                                 const ImageRect& rect);

}  // namespace zelvorin::facemask
