// Filters that smooth an 8-bit mask in place. Unless it says otherwise, a filter leaves the band of `radius` pixels
// along the edges as it is.
#pragma once

#include "facemask/core/matrix.h"

namespace zelvorin::facemask {

// A square maximum, then a square minimum, over the whole mask as if zeros lay around it. It never lowers a pixel.
MaskStatus closeMatrix(MemHandle mem, const MaskMatrix& mask, int radius);

// Over a cross with arms of `radius` pixels. The closing erodes by only half the radius.
MaskStatus closeMatrixCross(MemHandle mem, const MaskMatrix* mask, int radius);
MaskStatus erodeMatrixCross(MemHandle mem, const MaskMatrix* mask, int radius);
MaskStatus dilateMatrixCross(MemHandle mem, const MaskMatrix* mask, int radius);

// The mean over a square, of one channel or of three. It divides by a 16-bit reciprocal that is rounded down, so a
// window of 255 gives 254.
MaskStatus boxMeanMatrix(MemHandle mem, const MaskMatrix* matrix, int radius);
MaskStatus boxMeanMatrix3(MemHandle mem, const MaskMatrix* matrix, int radius);

// A pixel becomes 255 where the box mean is above `high` and 0 where it is below `low`. Along the edges the pixel
// stands in for its mean.
MaskStatus rethresholdMask(MemHandle mem, const MaskMatrix* mask, int radius, int passes, int low, int high);

// Pixels below the threshold take four fifths of the maximum around them.
MaskStatus fillDarkFromLocalMax(MemHandle mem, const MaskMatrix& mask, int radius, int passes, int threshold);

// Dims steps - 1 rings of `radius` pixels inside the mask's outline, each less than the one before.
MaskStatus featherMaskEdges(MemHandle mem, const MaskMatrix& mask, int radius, int steps);

// Pixels below the threshold take the mean of the other pixels in the disc around them; then the others do likewise.
MaskStatus mixLevelsInDisc(MemHandle mem, const MaskMatrix* mask, int radius, int threshold);

// Which pixels thresholdInto writes: 255 where the source is above the threshold, 0 where it is not, or both.
enum class ThresholdMode { kSetAbove = 0, kClearOthers = 1, kBoth = 2 };

// Covers the whole matrix. Sizes that differ give kBadValue.
MaskStatus thresholdInto(const MaskMatrix* source, const MaskMatrix* destination, int threshold, ThresholdMode mode);

}  // namespace zelvorin::facemask
