// Prunes and grows a mask by how well each pixel of a three-channel matrix of its size fits the colours of the mask's
// own 255 pixels. Higher modes prune harder.
#pragma once

#include "facemask/core/matrix.h"

namespace zelvorin::facemask {

// By the share of the pixel's bin in a histogram of 32 levels. Modes 0 to 2; any other removes nothing.
MaskStatus pruneByColourHistogram(MemHandle mem, const MaskMatrix* image, const MaskMatrix* mask, int mode);
// Harder, but it spares the columns strictly between the two given.
MaskStatus pruneByColourHistogramSides(MemHandle mem, const MaskMatrix* image, const MaskMatrix* mask, int leftColumn,
                                       int rightColumn, int mode);
// Sets the 0 pixels whose bin holds more than 1 %.
MaskStatus growByColourHistogram(MemHandle mem, const MaskMatrix* image, const MaskMatrix* mask);

// The next three give kEmpty, and change nothing, when the mask has no 255 pixel off its border.

// By a Gaussian that is lenient in channel 0. Modes 1 to 4; any other removes nothing.
MaskStatus pruneByColourGaussian(const MaskMatrix* image, const MaskMatrix* mask, int mode);
// By multiples of each channel's variance. Modes 0 to 3; any other removes everything.
MaskStatus pruneByColourBox(const MaskMatrix* image, const MaskMatrix* mask, int mode);
// By three times the variance in every channel.
MaskStatus pruneByColourBox3(const MaskMatrix* image, const MaskMatrix* mask);

// Adds the neck: the pixels under the middle half of the face that fit a Gaussian of `spread` times the variances.
// Without 255 pixels off the border it adds nothing.
MaskStatus growBelowRectByColour(const MaskMatrix& image, const MaskMatrix& mask, int spread, const ImageRect& face);

// For callers to whom a mask without pixels is no error.
constexpr MaskStatus allowEmpty(MaskStatus status) { return status == MaskStatus::kEmpty ? MaskStatus::kOk : status; }

}  // namespace zelvorin::facemask
