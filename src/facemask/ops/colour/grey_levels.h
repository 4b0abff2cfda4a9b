// Grey levels of 8-bit matrices, and the threshold that best parts them in two (Otsu's method). The matrices of one
// call must have one size.
#pragma once

#include <array>
#include <cstdint>

#include "facemask/core/matrix.h"

namespace zelvorin::facemask {

// The weights add up to 65535, so white is 254.
constexpr int greyOf(Colour bgr) { return (7471 * bgr.c0 + 38469 * bgr.c1 + 19595 * bgr.c2) >> 16; }

MaskStatus greyFromBgrMatrix(const MaskMatrix* bgr, const MaskMatrix* grey);

using GreyHistogram = std::array<uint32_t, 256>;

// Of a grey or a B, G, R matrix: all its pixels, or those whose mask is 255.
MaskStatus greyHistogramMatrix(const MaskMatrix* image, GreyHistogram& histogram);
MaskStatus greyHistogramMasked(const MaskMatrix* image, const MaskMatrix* mask, GreyHistogram& histogram);

struct GreySplit {
  int threshold = -1;  // -1 when no split has class means at least 6 apart
  int64_t score = 0;   // the variance between the two classes
};

// The output is 255 where the mask is 255 and the level is above the threshold, else 0. kNothingToWorkOn for an empty
// mask.
MaskStatus otsuThresholdMasked(const MaskMatrix* grey, const MaskMatrix* mask, const MaskMatrix* output,
                               GreySplit& split);

// The same within a box that stays clear of the last column and row, with the threshold lowered by 8. The output,
// which may be the mask, is left alone when the split is weak or one-sided; unless forced, also when the two classes do
// not lie side by side.
MaskStatus splitRegionByGrey(const MaskMatrix* grey, const MaskMatrix* mask, const InclusiveRect& box, bool forced,
                             const MaskMatrix* output, GreySplit& split);

}  // namespace zelvorin::facemask
