/*
 * Groups pixels by colour, mostly by repeating two steps: take the mean colour of each class, then
 * give each pixel to the nearest mean. The two- and three-colour splits start from where pixels
 * lie in the image, k-means from quantiles of the grey level. They share a selection that hides
 * whether a mask is in use, and a running sum that yields the means. The neighbour weights and
 * window differences stand apart and make one pass without classes.
 */
#include "facemask/ops/colour/clustering.h"

#include <cstdlib>

#include "facemask/core/mask_math.h"
#include "facemask/ops/colour/grey_levels.h"
#include "facemask/ops/pixels.h"

namespace zelvorin::facemask {
namespace {

// Labels are stored in a byte, so 256 classes is the most they can tell apart.
constexpr int kMaxClasses = 256;
// Rounded means need not settle, so every iteration has an end.
constexpr int kMaxIterations = 1000;
// Counts pixels. The three-colour split compares it with the changes of one pass, the two-colour
// split with the drift of their average.
constexpr int kSettledChanges = 5;

struct ColourSum {
  int64_t count = 0;
  std::array<int64_t, 3> sums = {};

  void add(Colour colour) {
    ++count;
    sums = {sums[0] + colour.c0, sums[1] + colour.c1, sums[2] + colour.c2};
  }
  Colour mean() const {
    // Avoids a division by zero; a class without pixels gets the black that `Colour{}` stands for.
    if (count == 0) return {};
    return {static_cast<int>(sums[0] / count), static_cast<int>(sums[1] / count), static_cast<int>(sums[2] / count)};
  }
};

// The pixels of an image that a mask marks, or all of them without one.
struct Selection {
  // The image and mask are borrowed, so a selection must not outlive them.
  const MaskMatrix& image;
  const MaskMatrix* mask = nullptr;

  // Must hold before labels are read or written, since they are indexed with the image's
  // coordinates.
  bool fits(const MaskMatrix& other) const {
    return sameSize(image, other) && (mask == nullptr || sameSize(image, *mask));
  }

  // Calls visit(x, y, colour).
  template <typename Visit>
  void forEach(Visit visit) const {
    forEachPixel(image.bounds(), [&](int x, int y) {
      if (mask == nullptr || mask->row(y)[x] == kFace) visit(x, y, colourAt(image, x, y));
    });
  }

  // Pixels outside the mask are not counted even if their label matches. The two-colour split
  // relies on this, because its cleared output reads as background there too.
  ColourSum sumOf(const MaskMatrix& labels, int label) const {
    ColourSum sum;
    forEach([&](int x, int y, Colour colour) {
      if (labels.row(y)[x] == label) sum.add(colour);
    });
    return sum;
  }
};

// The right and bottom edges are exclusive: 90 x 60 gives columns 30 to 59 and rows 20 to 39. A
// side of one pixel gives an empty rectangle.
ImageRect middleNinth(const MaskMatrix& image) {
  return {image.width / 3, image.height / 3, 2 * image.width / 3, 2 * image.height / 3};
}

MaskStatus splitInTwo(const Selection& pixels, const MaskMatrix& output) {
  if (!pixels.fits(output)) return MaskStatus::kBadValue;
  clearMaskMatrix(output);
  pixels.forEach([&](int x, int y, Colour) {
    if (middleNinth(output).contains(x, y)) output.row(y)[x] = kFace;
  });
  Colour innerMean;
  Colour outerMean;
  // Changes the means only if both sides have pixels, so that an empty side cannot replace a
  // usable mean with black.
  const auto updateMeans = [&] {
    const ColourSum inner = pixels.sumOf(output, kFace);
    const ColourSum outer = pixels.sumOf(output, kBackground);
    if (inner.count == 0 || outer.count == 0) return false;
    innerMean = inner.mean();
    outerMean = outer.mean();
    return true;
  };
  if (!updateMeans()) return MaskStatus::kNothingToWorkOn;

  int64_t lastChanges = 0;
  int64_t lastAverage = 0;
  for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
    int64_t changes = 0;
    pixels.forEach([&](int x, int y, Colour colour) {
      // Positive when the colour is nearer to the inner mean. A tie gives 0 and leaves the pixel's
      // label alone, so it cannot flip back and forth.
      const int lead = squaredDistance(colour, outerMean) - squaredDistance(colour, innerMean);
      const uint8_t label = lead > 0 ? kFace : kBackground;
      if (lead != 0) changes += std::exchange(output.row(y)[x], label) != label;
    });
    // Averages this pass's changes with the last one's, and stops once that average holds steady,
    // even if pixels still move. Changes of 40, 36 and 34 give averages of 20, 38 and 35; the last
    // step of 3 is below 5 and ends the loop.
    const int64_t average = (changes + std::exchange(lastChanges, changes)) >> 1;
    if (std::abs(std::exchange(lastAverage, average) - average) < kSettledChanges) break;
    // The result may be ignored here: if one side has run empty, the previous means serve for the
    // next pass.
    updateMeans();
  }
  return MaskStatus::kOk;
}

MaskStatus quantileMeans(const Selection& pixels, std::span<Colour> means) {
  if (means.empty() || means.size() > kMaxClasses) return MaskStatus::kBadValue;
  GreyHistogram histogram;
  RETURN_IF_FAILED(pixels.mask != nullptr ? greyHistogramMasked(&pixels.image, pixels.mask, histogram)
                                          : greyHistogramMatrix(&pixels.image, histogram));
  int64_t total = 0;
  for (const uint32_t count : histogram) total += count;

  // A level starts at most one class, and is the first level of it.
  std::array<int, 256> classOfLevel;
  int64_t reached = 0;
  int current = 0;
  for (int level = 0; level < 256; ++level) {
    reached += histogram[level];
    // With 100 pixels and 4 classes the thresholds are 25, 50 and 75. If level 10 is the first
    // with pixels and holds 60 of them, it moves to class 1 and level 11 to class 2; class 0 stays
    // empty and its mean black. The first test keeps the class within `means`.
    if (current + 1 < std::ssize(means) && reached >= (current + 1) * total / std::ssize(means)) ++current;
    classOfLevel[level] = current;
  }

  std::array<ColourSum, kMaxClasses> sums;
  pixels.forEach([&](int, int, Colour colour) { sums[classOfLevel[greyOf(colour)]].add(colour); });
  for (size_t index = 0; index < means.size(); ++index) means[index] = sums[index].mean();
  return MaskStatus::kOk;
}

MaskStatus kMeans(MemHandle mem, const Selection& pixels, int classes, const MaskMatrix& labels) {
  constexpr int64_t kSettledError = 99;
  if (classes < 2 || classes > kMaxClasses || !pixels.fits(labels)) return MaskStatus::kBadValue;
  Buffer<Colour> centres(mem);
  RETURN_IF_FAILED(allocated(centres.allocate(classes)));
  RETURN_IF_FAILED(quantileMeans(pixels, {centres.data(), centres.size()}));

  uint32_t lastError = 0;
  for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
    std::array<ColourSum, kMaxClasses> sums;
    pixels.forEach([&](int x, int y, Colour colour) {
      const auto nearer = [=](Colour a, Colour b) { return squaredDistance(colour, a) < squaredDistance(colour, b); };
      // The first of several equally near centres wins, so ties go to the lower label.
      const auto label =
          static_cast<uint8_t>(std::min_element(centres.begin(), centres.end(), nearer) - centres.begin());
      labels.row(y)[x] = label;
      sums[label].add(colour);
    });
    for (int label = 0; label < classes; ++label) {
      // A class that lost its pixels keeps its centre and may win some back later.
      if (sums[label].count > 0) centres[label] = sums[label].mean();
    }
    uint32_t error = 0;  // may wrap: only its change counts
    pixels.forEach([&](int x, int y, Colour colour) { error += squaredDistance(colour, centres[labels.row(y)[x]]); });
    // The difference is taken modulo 2^32 and read as signed: from 4294967290 to 5 is a change of
    // 11. In the first pass it is the error itself, so colours that already fit closely end the
    // loop at once.
    const int64_t change = static_cast<int32_t>(error - std::exchange(lastError, error));
    if (std::abs(change) <= kSettledError) break;
  }
  return MaskStatus::kOk;
}

}  // namespace

MaskStatus refineMaskTwoColours(const MaskMatrix& image, const MaskMatrix& mask, const MaskMatrix& output) {
  return splitInTwo({image, &mask}, output);
}

// A failure is not reported: with sizes that differ, the output is left as it was.
void refineTwoColours(const MaskMatrix& image, const MaskMatrix& output) {
  static_cast<void>(splitInTwo({image}, output));
}

MaskStatus classifyThreeColours(const MaskMatrix& image, const MaskMatrix& labels) {
  constexpr uint8_t kLabels[] = {kFace, kUndecided, kBackground};
  const Selection pixels = {image};
  if (!pixels.fits(labels)) return MaskStatus::kBadValue;
  clearMaskMatrix(labels);
  // The top third ends at the row where the middle ninth begins, so the two starting areas do not
  // overlap.
  fillPlane(labels.plane().crop({0, 0, image.width, image.height / 3}), kUndecided);
  fillPlane(labels.plane().crop(middleNinth(image)), kFace);

  for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
    Colour means[3];
    // A label without pixels gets a black mean and can still attract dark pixels.
    for (int i = 0; i < 3; ++i) means[i] = pixels.sumOf(labels, kLabels[i]).mean();
    int64_t changes = 0;
    pixels.forEach([&](int x, int y, Colour colour) {
      uint32_t distances[3];
      // Whole roots make close distances equal: squares of 100 and 101 both give 10.
      for (int i = 0; i < 3; ++i) distances[i] = maskIsqrt32(squaredDistance(colour, means[i]));
      const uint32_t* nearest = std::min_element(distances, distances + 3);
      // With no single nearest mean, the pixel keeps the label it has.
      if (std::count(distances, distances + 3, *nearest) > 1) return;
      const uint8_t label = kLabels[nearest - distances];
      changes += std::exchange(labels.row(y)[x], label) != label;
    });
    if (changes < kSettledChanges) break;
  }
  return MaskStatus::kOk;
}

MaskStatus quantileColourMeans(const MaskMatrix* image, std::span<Colour> means) {
  return image != nullptr ? quantileMeans({*image}, means) : MaskStatus::kBadValue;
}

MaskStatus quantileColourMeansMasked(const MaskMatrix* image, const MaskMatrix* mask, std::span<Colour> means) {
  // A null mask has to be refused here, because a selection would take it to mean all pixels.
  return image != nullptr && mask != nullptr ? quantileMeans({*image, mask}, means) : MaskStatus::kBadValue;
}

MaskStatus kMeansColourLabels(MemHandle mem, const MaskMatrix* image, int classes, const MaskMatrix* labels) {
  if (image == nullptr || labels == nullptr) return MaskStatus::kBadValue;
  return kMeans(mem, {*image}, classes, *labels);
}

MaskStatus kMeansColourLabelsMasked(MemHandle mem, const MaskMatrix* image, const MaskMatrix* mask, int classes,
                                    const MaskMatrix* labels) {
  if (image == nullptr || mask == nullptr || labels == nullptr) return MaskStatus::kBadValue;
  return kMeans(mem, {*image, mask}, classes, *labels);
}

MaskStatus neighbourColourWeights(const MaskMatrix* image, const MaskMatrix* weights) {
  constexpr int kFullWeight = 2040;
  constexpr Point kNeighbours[] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}};
  if (image == nullptr || weights == nullptr || !sameSize(*image, *weights)) return MaskStatus::kBadValue;
  // Leaves out the pixels that lack one of the four neighbours. The bottom row is included, as
  // none of them lies below.
  forEachPixel({1, 1, image->width - 1, image->height}, [&](int x, int y) {
    int32_t* out = weights->row<int32_t>(y) + 4 * x;
    // The order of the neighbours is the order of the channels. Equal colours weigh 2040, a
    // squared distance of 1 gives 1020, and from 2040 upwards the whole division gives 0.
    for (const Point step : kNeighbours) {
      *out++ = kFullWeight / (1 + squaredDistance(colourAt(*image, x, y), colourAt(*image, x + step.x, y + step.y)));
    }
  });
  return MaskStatus::kOk;
}

MaskStatus windowAbsDiffSums(const MaskMatrix* windowImage, const MaskMatrix* centreImage, const MaskMatrix* mask,
                             const MaskMatrix* sums, int radius) {
  // The window image comes first in the list, so its null test runs before it is dereferenced for
  // the size comparison.
  for (const MaskMatrix* matrix : {windowImage, centreImage, mask, sums}) {
    if (matrix == nullptr || !sameSize(*matrix, *windowImage)) return MaskStatus::kBadValue;
  }
  // Keeps the window within the matrices; a radius of 1 leaves out one pixel along each border.
  forEachPixel(interiorOf(mask->bounds(), radius), [&](int x, int y) {
    if (mask->row(y)[x] != kFace) return;
    const Colour centre = colourAt(*centreImage, x, y);
    ColourSum total;
    forEachPixel({x - radius, y - radius, x + radius + 1, y + radius + 1}, [&](int column, int row) {
      const Colour colour = colourAt(*windowImage, column, row);
      total.add({std::abs(colour.c0 - centre.c0), std::abs(colour.c1 - centre.c1), std::abs(colour.c2 - centre.c2)});
    });
    // The sums are gathered in 64 bits and limited to the 32-bit range, so a huge window saturates
    // instead of wrapping.
    std::transform(total.sums.begin(), total.sums.end(), sums->row<int32_t>(y) + 3 * x, saturate<int32_t, int64_t>);
  });
  return MaskStatus::kOk;
}

}  // namespace zelvorin::facemask
