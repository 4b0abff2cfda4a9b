// Sorts the pixels of a three-channel 8-bit matrix into classes of similar colour. Masks and label maps have its size
// (else kBadValue). Every mean is rounded down, and the mean of no pixels is black.
#pragma once

#include <span>

#include "facemask/core/matrix.h"

namespace zelvorin::facemask {

// Parts the mask's 255 pixels into those that look like its middle ninth, which become 255 in the output, and the
// rest. kNothingToWorkOn when the middle holds none or all of them; the output then marks those in the middle.
MaskStatus refineMaskTwoColours(const MaskMatrix& image, const MaskMatrix& mask, const MaskMatrix& output);
// The same over all pixels.
void refineTwoColours(const MaskMatrix& image, const MaskMatrix& output);

// Labels 255 the colours of the middle ninth, 128 those of the top third and 0 those of the rest.
MaskStatus classifyThreeColours(const MaskMatrix& image, const MaskMatrix& labels);

// The mean colours of as many classes as there are means, from dark to bright, cut at the quantiles of the grey level.
MaskStatus quantileColourMeans(const MaskMatrix* image, std::span<Colour> means);
MaskStatus quantileColourMeansMasked(const MaskMatrix* image, const MaskMatrix* mask, std::span<Colour> means);

// K-means from those classes, of which there are 2 to 256. Labels outside the mask are not written.
MaskStatus kMeansColourLabels(MemHandle mem, const MaskMatrix* image, int classes, const MaskMatrix* labels);
MaskStatus kMeansColourLabelsMasked(MemHandle mem, const MaskMatrix* image, const MaskMatrix* mask, int classes,
                                    const MaskMatrix* labels);

// Into four 32-bit channels: 2040 / (1 + squared colour distance) to the upper-left, upper, upper-right and right
// neighbours. The first row and the outer columns are not written.
MaskStatus neighbourColourWeights(const MaskMatrix* image, const MaskMatrix* weights);

// Into three 32-bit channels, where the mask is 255 and the window fits: the summed absolute differences between the
// window's pixels in one image and its centre in the other.
MaskStatus windowAbsDiffSums(const MaskMatrix* windowImage, const MaskMatrix* centreImage, const MaskMatrix* mask,
                             const MaskMatrix* sums, int radius);

}  // namespace zelvorin::facemask
