// Three-dimensional colour histograms, which model the colours of a face and of its background.
#pragma once

#include <array>
#include <cstdint>

#include "facemask/core/image.h"
#include "facemask/core/matrix.h"

namespace zelvorin::facemask {

// Bins along each channel: powers of two, up to 256.
using BinCounts = std::array<int, 3>;

constexpr int binIndex(Colour colour, const BinCounts& counts) {
  return (((colour.c0 * counts[0]) >> 8) * counts[1] + ((colour.c1 * counts[1]) >> 8)) * counts[2] +
         ((colour.c2 * counts[2]) >> 8);
}

struct ColorHistogram {
  BinCounts counts = {};
  int64_t level = 0;  // after a soft fill the highest bin, after a hard count the number of pixels
  int64_t* bins = nullptr;

  constexpr int64_t size() const { return int64_t{counts[0]} * counts[1] * counts[2]; }
  constexpr int64_t& at(Colour colour) const { return bins[binIndex(colour, counts)]; }
};

// Allocates uninitialised bins for the counts in the record; none when a count is below 1.
MaskStatus allocColorHistogram(MemHandle mem, ColorHistogram* histogram);
// A null record is ignored.
void freeColorHistogram(MemHandle mem, ColorHistogram* histogram);

using OwnedHistogram = OwnedRecord<ColorHistogram, freeColorHistogram>;

// Shares a weight among the eight bins around a packed colour, and returns the highest of them. The shares are rounded
// down, and those of bins beyond the cube are lost. Nothing happens unless the bin widths are powers of two.
int64_t splatColor(uint32_t colour, int64_t* bins, int64_t weight, const BinCounts& counts);

// The fills replace both histograms. They take a kPacked422 image, or with "Bgr" a kBgr one, and an 8-bit matrix of
// its size. Another format or size, or a histogram without bins, gives kBadValue.

// Splats the pixels that carry either label into that label's histogram, with weight 255, or 800 for kBgr.
MaskStatus fillHistogramsByLabel(const FaceMaskImage* image, const MaskMatrix* mask, int faceLabel, int backgroundLabel,
                                 ColorHistogram* face, ColorHistogram* background);
MaskStatus fillHistogramsByLabelBgr(const FaceMaskImage* image, const MaskMatrix* mask, int faceLabel,
                                    int backgroundLabel, ColorHistogram* face, ColorHistogram* background);

// Splats every pixel with its weight as face, and with the rest of 255 as background.
MaskStatus fillHistogramsByWeight(const FaceMaskImage* image, const MaskMatrix* weights, ColorHistogram* face,
                                  ColorHistogram* background);
MaskStatus fillHistogramsByWeightBgr(const FaceMaskImage* image, const MaskMatrix* weights, ColorHistogram* face,
                                     ColorHistogram* background);

// Counts each labelled pixel in its own bin. Formats other than kPacked422 and kBgr succeed with nothing done.
MaskStatus countHistogramsByLabel(const FaceMaskImage* image, const MaskMatrix* mask, int faceLabel,
                                  int backgroundLabel, ColorHistogram* face, ColorHistogram* background);

}  // namespace zelvorin::facemask
