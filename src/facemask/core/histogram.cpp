/*
 * Builds the colour models of a face and its background by walking an image and its mask together.
 * The soft fills look each mask value up in a table of two weights, then share each weight among
 * the eight bins around the pixel's colour. The hard count adds one to a single bin instead. Both
 * paths begin with the same checks, which also empty the histograms, so nothing carries over
 * between fills. Bins must be allocated before a fill.
 */
#include "facemask/core/histogram.h"

#include <algorithm>
#include <bit>
#include <numeric>

#include "runtime/wide_vectors.h"

namespace zelvorin::facemask {
namespace {

// Equal to the largest weight in softWeights, so a labelled pixel counts as much as one of full
// weight.
constexpr int kLabelWeight422 = 255;
constexpr int kLabelWeightBgr = 800;

// The two bins around a value along one channel. One that does not exist has no share.
struct Neighbours {
  int offset[2];
  int share[2];
};

// The width of a bin must be a power of two.
Neighbours neighboursOf(int value, int count, int stride) {
  // Bin centres lie one width apart, and each share is the distance to the opposite centre. With
  // 32 bins the width is 8: value 10 lies between centres 4 and 12 and gives them 2 and 6.
  const int width = 256 / count;
  const int lower = ((value + width / 2) & -width) - width / 2;
  const int upper = lower + width;
  // A centre off the scale is clamped, so its offset stays valid although its share is 0. With 32
  // bins, value 2 has centres -4 and 4 and shares 0 and 6.
  const auto offsetOf = [&](int centre) { return ((std::clamp(centre, 0, 255) * count) >> 8) * stride; };
  return {{offsetOf(lower), offsetOf(upper)}, {lower > 0 ? upper - value : 0, upper <= 255 ? value - lower : 0}};
}

Neighbours neighboursOf(int value, const BinCounts& counts, int channel) {
  const int strides[] = {counts[1] * counts[2], counts[2], 1};
  return neighboursOf(value, counts[channel], strides[channel]);
}

// The logarithm of the volume of a bin; negative when that is no power of two.
int volumeShift(const BinCounts& counts) {
  // A product of whole numbers is a power of two only if each factor is one, so a single test
  // covers all three channels. A count below 1 or above 256 makes the product 0, which fails the
  // test. Three widths of 8 give 512 and a shift of 9.
  unsigned volume = 1;
  for (const int count : counts) volume *= count > 0 ? 256 / count : 0;
  return std::has_single_bit(volume) ? std::countr_zero(volume) : -1;
}

// While no neighbour is missing, the eight products add up to the weight times the bin volume, so
// the callback has to shift by volumeShift to return to the scale of the weight. For weight 255
// and value 10 in three channels of 32 bins, the upper corner receives 255 * 6 * 6 * 6 >> 9 = 107.
template <typename Deposit>
void forEachShare(const Neighbours& first, const Neighbours& second, const Neighbours& third, int64_t weight,
                  Deposit deposit) {
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) {
      for (int k = 0; k < 2; ++k) {
        deposit(first.offset[i] + second.offset[j] + third.offset[k],
                weight * first.share[i] * second.share[j] * third.share[k]);
      }
    }
  }
}

// splatColor for many pixels of one histogram, with the neighbours of every value worked out beforehand.
class Splatter {
 public:
  explicit Splatter(const ColorHistogram& histogram) : bins_(histogram.bins), shift_(volumeShift(histogram.counts)) {
    // neighboursOf divides by the count, so unusable counts must not reach it. The table then
    // stays unfilled, which is why splat tests the shift again.
    if (shift_ < 0) return;
    for (int channel = 0; channel < 3; ++channel) {
      for (int value = 0; value < 256; ++value) table_[channel][value] = neighboursOf(value, histogram.counts, channel);
    }
  }

  void splat(Colour colour, int64_t weight) const {
    if (weight == 0 || shift_ < 0) return;
    forEachShare(table_[0][colour.c0], table_[1][colour.c1], table_[2][colour.c2], weight,
                 [&](int bin, int64_t share) { bins_[bin] += share >> shift_; });
  }

 private:
  // Borrowed from the histogram, whose block must stay allocated while the splatter is in use.
  int64_t* bins_;
  int shift_;
  Neighbours table_[3][256];
};

// Checks the arguments of a fill and empties its histograms.
MaskStatus beginFill(const FaceMaskImage* image, MaskFormat format, const MaskMatrix* mask, ColorHistogram* face,
                     ColorHistogram* background) {
  if (image == nullptr || mask == nullptr || face == nullptr || background == nullptr) return MaskStatus::kNullArgument;
  if (image->format != format || image->bounds() != mask->bounds() || face->bins == nullptr ||
      background->bins == nullptr) {
    return MaskStatus::kBadValue;
  }
  // Reached only after the checks have passed, so a refused call leaves both histograms as they
  // were.
  for (ColorHistogram* histogram : {face, background}) {
    std::fill_n(histogram->bins, histogram->size(), 0);
    histogram->level = 0;
  }
  return MaskStatus::kOk;
}

// What each value of a mask deposits.
struct Weights {
  int face = 0;
  int background = 0;
};
using WeightTable = std::array<Weights, 256>;

// The face label is tested first and wins when both labels are equal. A label outside 0 to 255
// matches no entry.
WeightTable labelWeights(int faceLabel, int backgroundLabel, int weight) {
  WeightTable table;
  for (int value = 0; value < 256; ++value) {
    table[value] = value == faceLabel ? Weights{weight, 0} : Weights{0, value == backgroundLabel ? weight : 0};
  }
  return table;
}

// A value of 200 deposits 200 as face and 55 as background. At 0 and 255 one weight is 0, and
// splat skips that side.
WeightTable softWeights() {
  WeightTable table;
  for (int value = 0; value < 256; ++value) table[value] = {value, 255 - value};
  return table;
}

int64_t highestBin(const ColorHistogram& histogram) {
  int64_t highest = 0;
  withWideVectors([&] {
    highest = std::accumulate(histogram.bins, histogram.bins + histogram.size(), int64_t{0},
                              [](int64_t a, int64_t b) { return std::max(a, b); });
  });
  return highest;
}

MaskStatus fillSoftly(const FaceMaskImage* image, MaskFormat format, const MaskMatrix* mask, const WeightTable& table,
                      ColorHistogram* face, ColorHistogram* background) {
  RETURN_IF_FAILED(beginFill(image, format, mask, face, background));
  // Built after beginFill, which has ruled out null records and missing bins.
  const Splatter intoFace(*face);
  const Splatter intoBackground(*background);
  forEachColour(*image, [&](int x, int y, Colour colour) {
    const Weights weights = table[mask->row(y)[x]];
    intoFace.splat(colour, weights.face);
    intoBackground.splat(colour, weights.background);
  });
  // Splatting does not keep track of the level, so each histogram is scanned once at the end.
  for (ColorHistogram* histogram : {face, background}) {
    histogram->level = highestBin(*histogram);
  }
  return MaskStatus::kOk;
}

}  // namespace

MaskStatus allocColorHistogram(MemHandle mem, ColorHistogram* histogram) {
  if (histogram == nullptr) return MaskStatus::kNullArgument;
  // Cleared first, so that the record can go to freeColorHistogram whatever the outcome. A block
  // it held before is not freed here.
  histogram->bins = nullptr;
  // This counts as success, but the fills will refuse the record with kBadValue.
  if (*std::min_element(histogram->counts.begin(), histogram->counts.end()) < 1) return MaskStatus::kOk;
  histogram->bins = static_cast<int64_t*>(allocateBlock(mem, histogram->size(), sizeof(int64_t)));
  return histogram->bins != nullptr ? MaskStatus::kOk : MaskStatus::kOutOfMemory;
}

void freeColorHistogram(MemHandle mem, ColorHistogram* histogram) {
  // The pointer is nulled along with the free, so a repeated call cannot free the block twice. The
  // counts stay, ready for another allocation.
  if (histogram != nullptr) freeBlock(mem, std::exchange(histogram->bins, nullptr));
}

// Works out the neighbours on each call instead of from a table, which suits single colours. It
// sees only the bins, so a histogram's level is left to the caller. The result covers just the
// bins visited here, not the whole histogram.
int64_t splatColor(uint32_t colour, int64_t* bins, int64_t weight, const BinCounts& counts) {
  const int shift = volumeShift(counts);
  if (shift < 0) return 0;
  const Colour channels = unpackColour(colour);
  int64_t highest = 0;
  forEachShare(neighboursOf(channels.c0, counts, 0), neighboursOf(channels.c1, counts, 1),
               neighboursOf(channels.c2, counts, 2), weight, [&](int bin, int64_t share) {
                 bins[bin] += share >> shift;
                 highest = std::max(highest, bins[bin]);
               });
  return highest;
}

MaskStatus fillHistogramsByLabel(const FaceMaskImage* image, const MaskMatrix* mask, int faceLabel, int backgroundLabel,
                                 ColorHistogram* face, ColorHistogram* background) {
  return fillSoftly(image, MaskFormat::kPacked422, mask, labelWeights(faceLabel, backgroundLabel, kLabelWeight422),
                    face, background);
}

MaskStatus fillHistogramsByLabelBgr(const FaceMaskImage* image, const MaskMatrix* mask, int faceLabel,
                                    int backgroundLabel, ColorHistogram* face, ColorHistogram* background) {
  return fillSoftly(image, MaskFormat::kBgr, mask, labelWeights(faceLabel, backgroundLabel, kLabelWeightBgr), face,
                    background);
}

MaskStatus fillHistogramsByWeight(const FaceMaskImage* image, const MaskMatrix* weights, ColorHistogram* face,
                                  ColorHistogram* background) {
  return fillSoftly(image, MaskFormat::kPacked422, weights, softWeights(), face, background);
}

MaskStatus fillHistogramsByWeightBgr(const FaceMaskImage* image, const MaskMatrix* weights, ColorHistogram* face,
                                     ColorHistogram* background) {
  return fillSoftly(image, MaskFormat::kBgr, weights, softWeights(), face, background);
}

MaskStatus countHistogramsByLabel(const FaceMaskImage* image, const MaskMatrix* mask, int faceLabel,
                                  int backgroundLabel, ColorHistogram* face, ColorHistogram* background) {
  if (image == nullptr || mask == nullptr || face == nullptr || background == nullptr) return MaskStatus::kNullArgument;
  // Tested before beginFill, so the histograms keep their old contents here instead of being
  // emptied.
  if (image->format != MaskFormat::kPacked422 && image->format != MaskFormat::kBgr) return MaskStatus::kOk;
  RETURN_IF_FAILED(beginFill(image, image->format, mask, face, background));
  forEachColour(*image, [&](int x, int y, Colour colour) {
    const int label = mask->row(y)[x];
    if (label != faceLabel && label != backgroundLabel) return;
    // Equal labels count as face, as in labelWeights.
    ColorHistogram& histogram = label == faceLabel ? *face : *background;
    ++histogram.at(colour);
    ++histogram.level;
  });
  return MaskStatus::kOk;
}

}  // namespace zelvorin::facemask
