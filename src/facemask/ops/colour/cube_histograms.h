// Hard colour histograms with the same number of levels in every channel. Images and masks must have one size, and
// the levels lie between 1 and 256; else the result is kBadValue.
#pragma once

#include <cstdint>
#include <span>

#include "facemask/core/histogram.h"

namespace zelvorin::facemask {

// Here channel 0 varies fastest.
constexpr int cubeIndex(Colour colour, int levels) {
  return binIndex({colour.c2, colour.c1, colour.c0}, {levels, levels, levels});
}

struct CubeHistogram {
  int levels = 0;  // set by the caller
  int64_t total = 0;
  int64_t* bins = nullptr;

  constexpr int64_t& at(Colour colour) const { return bins[cubeIndex(colour, levels)]; }
};

// The colours of a face and of its background. Channel 2 varies fastest, as in a ColorHistogram.
struct LabelCubeHistograms {
  int levels = 0;  // set by the caller
  int64_t faceCount = 0;
  int64_t backgroundCount = 0;
  int64_t* faceBins = nullptr;
  int64_t* backgroundBins = nullptr;

  constexpr int64_t size() const { return int64_t{levels} * levels * levels; }
  constexpr int indexOf(Colour colour) const { return binIndex(colour, {levels, levels, levels}); }
};

// Only the levels stay. A null record is ignored.
void freeCubeHistogram(MemHandle mem, CubeHistogram* histogram);
void freeLabelCubeHistograms(MemHandle mem, LabelCubeHistograms* histograms);

using OwnedCubeHistogram = OwnedRecord<CubeHistogram, freeCubeHistogram>;
using OwnedLabelCubeHistograms = OwnedRecord<LabelCubeHistograms, freeLabelCubeHistograms>;

// Allocates the bins and counts the pixels whose mask holds `value`. The levels must divide 256.
MaskStatus fillCubeHistogram(MemHandle mem, const MaskMatrix* image, const MaskMatrix* mask, int value,
                             CubeHistogram* histogram);

// Counts every pixel into the caller's (256 / binWidth)^3 bins, ordered like those of a CubeHistogram.
MaskStatus colourHistogramMatrix(const MaskMatrix* image, int binWidth, std::span<int64_t> bins);

// Allocates both sets of bins and counts the labelled pixels of a kBgr, kYcc or kPacked422 image.
MaskStatus countCubeHistogramsByLabel(MemHandle mem, const FaceMaskImage* image, const MaskMatrix* mask, int faceLabel,
                                      int backgroundLabel, LabelCubeHistograms* histograms);

}  // namespace zelvorin::facemask
