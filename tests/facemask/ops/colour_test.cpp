/*
 * Checks colour statistics, histograms, grey thresholds, colour models and clustering on small
 * synthetic pictures whose right answer follows by hand or from a plainer second computation.
 * Pictures are painted from a formula and masks come from text, rectangles or a seeded generator,
 * and results are read back as numbers, whole planes or pixel counts. Several tests hand the same
 * stats, mask or label matrix to successive calls, so the order of those calls matters: a later
 * check can rest on what an earlier one left behind.
 */
#include "facemask/ops/colour/clustering.h"
#include "facemask/ops/colour/colour_models.h"
#include "facemask/ops/colour/colour_stats.h"
#include "facemask/ops/colour/cube_histograms.h"
#include "facemask/ops/colour/grey_levels.h"
#include "tests/facemask/ops/masks.h"

namespace zelvorin::facemask {
namespace {

constexpr Colour kSkin = {148, 108, 156};
constexpr Colour kSky = {90, 180, 100};

// The reference takes one pass for the mean and a second for the variance, which needs the
// finished mean. The list must not be empty, since both sums are divided by its size.
ColourStats plainStats(const std::vector<Colour>& colours) {
  ColourStats stats;
  int channel = 0;
  for (const auto member : {&Colour::c0, &Colour::c1, &Colour::c2}) {
    for (const Colour& colour : colours) stats.mean[channel] += colour.*member;
    stats.mean[channel] /= std::ssize(colours);
    for (const Colour& colour : colours) stats.variance[channel] += square(colour.*member - stats.mean[channel]);
    stats.variance[channel++] /= std::ssize(colours);
  }
  return stats;
}

TEST(ColourStats, MatchTwoPlainPasses) {
  const OwnedMatrix mask = randomMask(9, 6, 1, 50);
  for (const MaskFormat format : {MaskFormat::kBgr, MaskFormat::kPacked422}) {
    const TestMaskImage image(format, 9, 6, 4);
    std::vector<Colour> colours;
    // The packed format is compared over columns 0 to 7 only: its pixels come in pairs, so the
    // ninth column of an odd width has no partner.
    forEachPixel({0, 0, format == MaskFormat::kBgr ? 9 : 8, 6}, [&](int x, int y) {
      if (mask->row(y)[x] == kFace)
        colours.push_back((format == MaskFormat::kBgr ? colourAt24 : colourAt422)(image->row(y), x));
    });
    ColourStats stats;
    ASSERT_EQ(maskedColourStats(image.get(), mask.get(), &stats), kOk);
    EXPECT_EQ(stats, plainStats(colours));
    // A mask without face pixels still returns kOk. For kBgr the stats keep the values of the call
    // above, while the packed form resets them to zero, so this must run on the same struct.
    ASSERT_EQ(maskedColourStats(image.get(), filledMatrix(9, 6).get(), &stats), kOk);
    EXPECT_EQ(stats, format == MaskFormat::kBgr ? plainStats(colours) : ColourStats{});
  }
}

TEST(ColourStats, TheInteriorFormIsCoarseOnlyForFewPixels) {
  const OwnedMatrix ramp = painted(5, 3, [](int x, int) { return Colour{10 * x, 0, 0}; });
  ColourStats stats;
  ASSERT_EQ(maskedColourStatsInterior(ramp.get(), filledMatrix(5, 3, 7).get(), 7, &stats), kOk);
  // The exact mean of 0, 10, 20, 30 and 40 is 20, and so is that of columns 1 to 3. The 19 pins
  // the coarser result given for so few pixels.
  EXPECT_EQ(stats.mean[0], 19);
  // A face one row high has no interior pixel, hence kEmpty.
  EXPECT_EQ(maskedColourStatsInterior(ramp.get(), withRects(5, 3, {{0, 0, 5, 1}}).get(), kFace, &stats),
            MaskStatus::kEmpty);
  // The mask is only as large as the rectangle and is laid at its corner, so "#.#" picks columns 2
  // and 4. Their values 20 and 40 give mean 30 and variance 100.
  ASSERT_EQ(maskedColourStatsRect(ramp.get(), drawn({"#.#"}).get(), kFace, &stats, {2, 1, 5, 2}), kOk);
  EXPECT_EQ(stats, (ColourStats{{30, 0, 0}, {100, 0, 0}}));
  const OwnedMatrix large = painted(300, 300, [](int, int) { return kSkin; });
  ASSERT_EQ(maskedColourStatsInterior(large.get(), filledMatrix(300, 300).get(), 0, &stats), kOk);
  EXPECT_EQ(stats, (ColourStats{{148, 108, 156}, {}}));
}

TEST(CubeHistograms, OrderTheirChannelsOppositeWaysAndRefuseBadLevels) {
  const OwnedMatrix image = painted(3, 1, [](int, int) { return Colour{255, 0, 128}; });
  const OwnedMatrix mask = drawn({"##."});
  const FaceMaskImage bgr = maskImageOver(*image, MaskFormat::kBgr);
  OwnedLabelCubeHistograms labelled(kHeap);
  labelled->levels = 16;
  ASSERT_EQ(countCubeHistogramsByLabel(kHeap, &bgr, mask.get(), kFace, kBackground, labelled.get()), kOk);
  // With 16 levels 255 falls in level 15, 0 in level 0 and 128 in level 8. Here c0 is the most
  // significant digit, giving 15 * 256 + 0 * 16 + 8.
  EXPECT_EQ(labelled->faceBins[15 * 256 + 8], 2);
  EXPECT_EQ(labelled->backgroundBins[15 * 256 + 8], 1);
  // There are 16 * 16 * 16 bins. They start at 9 so that a count of 3 also proves the call clears
  // them first.
  std::vector<int64_t> bins(4096, 9);
  ASSERT_EQ(colourHistogramMatrix(image.get(), 16, bins), kOk);
  // The same colour lands elsewhere because c2 leads in this form: 8 * 256 + 0 * 16 + 15.
  EXPECT_EQ(bins[8 * 256 + 15], 3);
  EXPECT_EQ(colourHistogramMatrix(image.get(), 0, bins), MaskStatus::kBadValue);
  // Refused are zero, 48, which does not divide 256 evenly, and 512, which is more than a byte can
  // tell apart.
  for (const int levels : {0, 48, 512}) {
    CubeHistogram histogram = {levels};
    EXPECT_EQ(fillCubeHistogram(kHeap, image.get(), mask.get(), kFace, &histogram), MaskStatus::kBadValue);
  }
}

TEST(GreyLevels, OtsuPartsTwoPopulationsThatAreFarEnoughApart) {
  EXPECT_EQ(greyOf({255, 255, 255}), 254);
  EXPECT_EQ(greyOf({0, 0, 255}), 76);
  const OwnedMatrix mask = withRects(9, 5, {{0, 0, 8, 4}});
  const OwnedMatrix out = filledMatrix(9, 5);
  GreySplit split;
  // The mask holds 32 pixels, 16 dark and 16 bright, so the score is a quarter of the squared gap,
  // rounded down: 150 gives 5625, 6 gives 9 and 5 gives 6. A score of 9 is enough for a threshold
  // just above the dark level; at 6 the threshold is -1 and all 32 pixels are set.
  for (const auto& [dark, bright, threshold, score, set] :
       {std::array{50, 200, 51, 5625, 16}, {100, 104, -1, 4, 32}, {100, 106, 101, 9, 16}, {100, 105, -1, 6, 32}}) {
    const OwnedMatrix grey = filledMatrix(9, 5, static_cast<uint8_t>(bright));
    fillPlane(grey->plane().crop({0, 0, 9, 2}), static_cast<uint8_t>(dark));
    ASSERT_EQ(otsuThresholdMasked(grey.get(), mask.get(), out.get(), split), kOk);
    EXPECT_EQ(split.threshold, threshold);
    EXPECT_EQ(split.score, score);
    EXPECT_EQ(countOf(out->plane()), set);
  }
  EXPECT_EQ(otsuThresholdMasked(out.get(), filledMatrix(9, 5).get(), out.get(), split), MaskStatus::kNothingToWorkOn);
}

TEST(GreyLevels, ARegionIsSplitAcrossOnlyWhenForced) {
  const OwnedMatrix grey = filledMatrix(9, 5, 200);
  fillPlane(grey->plane().crop({0, 0, 9, 1}), 50);
  const OwnedMatrix mask = filledMatrix(9, 5, kFace);
  GreySplit split;
  for (const bool forced : {false, true}) {
    ASSERT_EQ(splitRegionByGrey(grey.get(), mask.get(), {0, 0, 7, 3}, forced, mask.get(), split), kOk);
    // The right edge of the region counts as inside, so the dark row loses columns 0 to 7, eight
    // pixels. The mask is input and output at once, and the unforced pass comes first because it
    // must leave it whole.
    EXPECT_EQ(countOf(mask->plane(), 0), forced ? 8 : 0);
  }
  // One column wider, the region reaches the last column of the picture and is turned down.
  EXPECT_EQ(splitRegionByGrey(grey.get(), mask.get(), {0, 0, 8, 3}, true, mask.get(), split),
            MaskStatus::kNothingToWorkOn);
}

TEST(ColourModels, PruneAnOutlierAndGrowOverTheSameColour) {
  const OwnedMatrix image =
      painted(20, 30, [](int x, int y) { return grainy(x == 9 && y % 10 == 5 ? kSky : kSkin, x, y); });
  // Runs one operation on a fresh mask and returns the change in its pixel count. Taking away the
  // sky pixel at row 15 and adding one at row 17 keeps the count at 16 * 16 = 256, and leaves the
  // one at row 5 as the only sky pixel in the mask.
  const auto after = [&](auto operation) {
    const OwnedMatrix mask = withRects(20, 30, {{1, 1, 17, 17}});
    mask->row(15)[9] = kBackground;
    mask->row(17)[9] = kFace;
    EXPECT_EQ(operation(mask.get()), kOk);
    return countOf(mask->plane()) - 256;
  };
  EXPECT_EQ(after([&](auto* mask) { return pruneByColourHistogram(kHeap, image.get(), mask, 0); }), -1);
  EXPECT_EQ(after([&](auto* mask) { return pruneByColourHistogram(kHeap, image.get(), mask, 3); }), 0);
  // The outlier in column 9 goes when the limits are 9 and 15, but stays when they are 8 and 10,
  // one on either side of it.
  EXPECT_EQ(after([&](auto* mask) { return pruneByColourHistogramSides(kHeap, image.get(), mask, 9, 15, 0); }), -1);
  EXPECT_EQ(after([&](auto* mask) { return pruneByColourHistogramSides(kHeap, image.get(), mask, 8, 10, 0); }), 0);
  EXPECT_EQ(after([&](auto* mask) { return pruneByColourGaussian(image.get(), mask, 1); }), -1);
  EXPECT_EQ(after([&](auto* mask) { return pruneByColourBox3(image.get(), mask); }), -1);
  // Unlike the other forms, this call with 4 empties the mask altogether.
  EXPECT_EQ(after([&](auto* mask) { return pruneByColourBox(image.get(), mask, 4); }), -256);
  // Growth covers all 600 pixels but the two sky pixels outside the mask. The one already inside
  // is not removed, as growing only adds.
  EXPECT_EQ(after([&](auto* mask) { return growByColourHistogram(kHeap, image.get(), mask); }), 600 - 2 - 256);
  // Clipped to columns 0 to 19 and rows 18 to 28, less one pixel of sky.
  EXPECT_EQ(after([&](auto* mask) {
              // The mask ends at row 17, so whatever is painted in this band counts as gain.
              return growBelowRectByColour(*image, *mask, 2, {-50, -50, 70, 18});
            }),
            20 * 11 - 1);
  EXPECT_EQ(pruneByColourBox(image.get(), filledMatrix(20, 30).get(), 0), MaskStatus::kEmpty);
}

TEST(ColourClustering, RecoversTheRegionsOfAPicture) {
  constexpr Colour kHair = {20, 20, 20};
  const ImageRect face = {7, 8, 24, 25};
  const OwnedMatrix image = painted(30, 30, [&](int x, int y) {
    return grainy(face.contains(x, y) ? kSkin : y < 8 ? kHair : kSky, x, y);
  });
  const OwnedMatrix expected = withRects(30, 30, {face});
  const OwnedMatrix labels = filledMatrix(30, 30, 9);
  // Leaving out the hair rows leaves two colours under the mask, skin and sky, which is what a
  // split in two needs.
  const OwnedMatrix belowHair = withRects(30, 30, {{0, 8, 30, 30}});
  ASSERT_EQ(refineMaskTwoColours(*image, *belowHair, *labels), kOk);
  EXPECT_TRUE(planesMatch(labels->plane(), expected->plane()));
  // Nine pixels of skin alone give the split nothing to separate.
  EXPECT_EQ(refineMaskTwoColours(*image, *withRects(30, 30, {{12, 12, 15, 15}}), *labels),
            MaskStatus::kNothingToWorkOn);
  // Without a mask the three colours must share two classes, so only the face area has a certain
  // answer and is checked.
  refineTwoColours(*image, *labels);
  EXPECT_EQ(countOf(labels->plane().crop(face)), 17 * 17);

  ASSERT_EQ(classifyThreeColours(*image, *labels), kOk);
  // The third class, here the hair, is written as kUndecided, so the expected picture is changed
  // before the comparison.
  fillPlane(expected->plane().crop({0, 0, 30, 8}), kUndecided);
  EXPECT_TRUE(planesMatch(labels->plane(), expected->plane()));

  ASSERT_EQ(kMeansColourLabelsMasked(kHeap, image.get(), belowHair.get(), 2, labels.get()), kOk);
  EXPECT_EQ(countOf(labels->plane(), kUndecided), 30 * 8);
  // These labels are cluster numbers, so 0 means the first cluster, the face, and not background.
  // Pixels outside the mask are kUndecided.
  EXPECT_EQ(countOf(labels->plane().crop(face), 0), 17 * 17);
  EXPECT_EQ(countOf(labels->plane(), 1), 30 * 22 - 17 * 17);
  EXPECT_EQ(kMeansColourLabels(kHeap, image.get(), 1, labels.get()), MaskStatus::kBadValue);
}

TEST(ColourClustering, AQuantileLevelBelongsToTheUpperClass) {
  const OwnedMatrix image = painted(4, 1, [](int x, int) {
    return x < 2 ? Colour{40, 40, 40} : Colour{200, 200, 200};
  });
  std::array<Colour, 2> means;
  ASSERT_EQ(quantileColourMeans(image.get(), means), kOk);
  // The level that halves the four pixels is 40, and it goes to the upper class. Nothing is below
  // it, so the lower mean stays zero and the upper one is (40 + 40 + 200 + 200) / 4 = 120.
  EXPECT_EQ(means, (std::array{Colour{}, Colour{120, 120, 120}}));
}

TEST(ColourClustering, NeighbourWeightsAndWindowSums) {
  const OwnedMatrix image = painted(3, 3, [](int x, int y) { return Colour{x, x, x + 2 * y}; });
  const OwnedMatrix weights = blank(3, 3, 32, 4);
  ASSERT_EQ(neighbourColourWeights(image.get(), weights.get()), kOk);
  // Read at the middle pixel, with four weights per pixel. They equal 2040 / (1 + d) for the
  // squared colour distance d: 11, 4, 3 and 3 give 170, 408, 510 and 510.
  EXPECT_EQ(std::vector(weights->row<int32_t>(1) + 4, weights->row<int32_t>(1) + 8), (std::vector{170, 408, 510, 510}));
  const OwnedMatrix sums = blank(3, 3, 32, 3);
  ASSERT_EQ(windowAbsDiffSums(image.get(), image.get(), filledMatrix(3, 3, kFace).get(), sums.get(), 1), kOk);
  // In the window around the middle, six neighbours differ by 1 in c0 and in c1. In c2 the middle
  // row adds 2 and the rows above and below 6 each, making 14.
  EXPECT_EQ(std::vector(sums->row<int32_t>(1) + 3, sums->row<int32_t>(1) + 6), (std::vector{6, 6, 14}));
}

}  // namespace
}  // namespace zelvorin::facemask
