/*
 * Counts colours into cubes of levels³ bins: for one mask value, for two labels in a single pass,
 * or for all pixels of a matrix into bins that the caller owns. Where bins are allocated here, the
 * caller sets the levels first, receives the bins through the record and gives them back with the
 * matching free function. That function keeps the levels, so the record can be filled again.
 */
#include "facemask/ops/colour/cube_histograms.h"

#include "facemask/ops/pixels.h"

namespace zelvorin::facemask {
namespace {

constexpr int kByteLevels = 256;

// The upper limit also keeps the size of a cube within an int: 256³ is 16,777,216.
constexpr bool splitsByte(int parts) { return parts >= 1 && parts <= kByteLevels; }

// Gives null when the allocation fails. The bins have to start at zero because the counting only
// increments them.
int64_t* allocateCube(MemHandle mem, int levels) {
  const int size = levels * levels * levels;
  auto* bins = static_cast<int64_t*>(allocateBlock(mem, size, sizeof(int64_t)));
  if (bins != nullptr) std::fill_n(bins, size, 0);
  return bins;
}

}  // namespace

void freeCubeHistogram(MemHandle mem, CubeHistogram* histogram) {
  if (histogram == nullptr) return;
  freeBlock(mem, histogram->bins);
  *histogram = {.levels = histogram->levels};
}

void freeLabelCubeHistograms(MemHandle mem, LabelCubeHistograms* histograms) {
  if (histograms == nullptr) return;
  freeBlock(mem, histograms->faceBins);
  freeBlock(mem, histograms->backgroundBins);
  *histograms = {.levels = histograms->levels};
}

MaskStatus fillCubeHistogram(MemHandle mem, const MaskMatrix* image, const MaskMatrix* mask, int value,
                             CubeHistogram* histogram) {
  if (image == nullptr || mask == nullptr || histogram == nullptr) return MaskStatus::kBadValue;
  // The range test comes first, so that zero levels cannot reach the remainder.
  if (!splitsByte(histogram->levels) || kByteLevels % histogram->levels != 0) return MaskStatus::kBadValue;
  if (!sameSize(*image, *mask)) return MaskStatus::kBadValue;
  histogram->total = 0;
  // The old pointer is overwritten without being freed, so a record that still owns bins must go
  // through freeCubeHistogram before it is filled again.
  histogram->bins = allocateCube(mem, histogram->levels);
  if (histogram->bins == nullptr) return MaskStatus::kOutOfMemory;
  forEachPixel(image->bounds(), [&](int x, int y) {
    if (mask->row(y)[x] != value) return;
    ++histogram->at(colourAt(*image, x, y));
    ++histogram->total;
  });
  return MaskStatus::kOk;
}

MaskStatus colourHistogramMatrix(const MaskMatrix* image, int binWidth, std::span<int64_t> bins) {
  if (image == nullptr || !splitsByte(binWidth)) return MaskStatus::kBadValue;
  // A bin width of 8 gives 32 levels and needs 32,768 bins. A longer span is accepted, and what
  // lies behind the cube is left alone.
  const int levels = kByteLevels / binWidth;
  if (std::ssize(bins) < levels * levels * levels) return MaskStatus::kBadValue;
  std::fill_n(bins.begin(), levels * levels * levels, 0);
  forEachPixel(image->bounds(), [&](int x, int y) { ++bins[cubeIndex(colourAt(*image, x, y), levels)]; });
  return MaskStatus::kOk;
}

MaskStatus countCubeHistogramsByLabel(MemHandle mem, const FaceMaskImage* image, const MaskMatrix* mask, int faceLabel,
                                      int backgroundLabel, LabelCubeHistograms* histograms) {
  if (image == nullptr || mask == nullptr || histograms == nullptr) return MaskStatus::kNullArgument;
  if (!isPacked24(image->format) && image->format != MaskFormat::kPacked422) return MaskStatus::kUnsupportedFormat;
  const int levels = histograms->levels;
  if (!splitsByte(levels) || !sameSize(*image, *mask)) return MaskStatus::kBadValue;

  // The counting goes into a local owner, and the caller's record is assigned after everything has
  // succeeded. On a failed allocation that record is therefore unchanged, and the cube that did
  // get memory stays with the owner.
  OwnedLabelCubeHistograms counted(mem);
  *counted = {.levels = levels, .faceBins = allocateCube(mem, levels), .backgroundBins = allocateCube(mem, levels)};
  if (counted->faceBins == nullptr || counted->backgroundBins == nullptr) return MaskStatus::kOutOfMemory;
  forEachColour(*image, [&](int x, int y, Colour colour) {
    const int label = mask->row(y)[x];
    // Pixels with neither label are skipped. If both labels are equal, the pixels count as face
    // and the background stays empty.
    if (label == faceLabel) {
      ++counted->faceBins[counted->indexOf(colour)];
      ++counted->faceCount;
    } else if (label == backgroundLabel) {
      ++counted->backgroundBins[counted->indexOf(colour)];
      ++counted->backgroundCount;
    }
  });
  *histograms = counted.release();
  return MaskStatus::kOk;
}

}  // namespace zelvorin::facemask
