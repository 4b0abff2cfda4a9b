// The graphs are checked against their cost functions, written out plainly and cut by the reference solver.
#include "facemask/segment/face_graph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "facemask/core/mask_math.h"
#include "facemask/ops/colour/colour_stats.h"
#include "tests/facemask/core/test_image.h"
#include "tests/support/references.h"

namespace zelvorin::facemask {
namespace {

using enum MaskFormat;
constexpr MaskStatus kOk = MaskStatus::kOk;
constexpr int kWidth = 21;
constexpr int kHeight = 16;

// Noise of a moderate range, so that the ties between neighbours are neither always the strongest nor never.
struct NoisyCrop : TestMaskImage {
  NoisyCrop(MaskFormat format, uint32_t seed) : TestMaskImage(format, kWidth, kHeight, seed) {
    const Plane<uint8_t> bytes = get()->bytes(0);
    for (int y = 0; y < kHeight; ++y) {
      for (int i = 0; i < bytes.width; ++i) bytes.at(i, y) = 90 + bytes.at(i, y) % 40 + 3 * y;
    }
  }

  Colour at(int x, int y) const { return (get()->format == kPacked422 ? colourAt422 : colourAt24)(get()->row(y), x); }
  int squaredStep(int x, int y, int dx, int dy) const {
    const Colour a = at(x, y), b = at(x + dx, y + dy);
    const int chroma = (a.c1 - b.c1) * (a.c1 - b.c1) + (a.c2 - b.c2) * (a.c2 - b.c2);
    return (a.c0 - b.c0) * (a.c0 - b.c0) + (get()->format == kPacked422 ? 0 : chroma);
  }
};

OwnedMatrix randomMask(uint32_t seed, std::array<uint8_t, 4> values) {
  std::mt19937 random(seed);
  OwnedMatrix mask = filledMatrix(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y) std::generate_n(mask->row(y), kWidth, [&] { return values[random() % 4]; });
  return mask;
}

// Row by row, so that a failure names the row.
void expectLabels(const MaskMatrix& labels, const std::vector<uint8_t>& expected) {
  const int side = labels.width;
  for (int y = 0; y < labels.height; ++y) {
    ASSERT_EQ(std::vector<uint8_t>(labels.row(y), labels.row(y) + side),
              std::vector<uint8_t>(&expected[y * side], &expected[(y + 1) * side]))
        << y;
  }
}

// Writes one pixel of a packed 4:2:2 or three-byte crop; the two pixels of a packed pair share their chroma.
void setColour(const FaceMaskImage& crop, int x, int y, Colour colour) {
  const bool paired = crop.format == kPacked422;
  uint8_t* bytes = paired ? crop.row(y) + 4 * (x / 2) : crop.row(y) + 3 * x;
  bytes[paired ? 2 * (x % 2) : 0] = static_cast<uint8_t>(colour.c0);
  bytes[1] = static_cast<uint8_t>(colour.c1);
  bytes[paired ? 3 : 2] = static_cast<uint8_t>(colour.c2);
}

int64_t rarity(int64_t bin, int64_t total) { return bin == 0 ? 15 : std::lround(maskLnInt(total) - maskLnInt(bin)); }

struct Costs {
  int64_t source, sink;
};

// Compares the pixels whose side every minimum cut agrees on, and expects both sides among them.
void expectMinimumCut(const MaskMatrix& labels, const std::function<Costs(int x, int y)>& costs,
                      const std::function<int64_t(int x, int y, int dx, int dy)>& tie) {
  test::PlainMaxFlow plain(kWidth * kHeight);
  for (int node = 0; node < kWidth * kHeight; ++node) {
    const int x = node % kWidth, y = node / kWidth;
    plain.addEdge(plain.source(), node, costs(x, y).source << 16);
    plain.addEdge(node, plain.sink(), costs(x, y).sink << 16);
    if (x + 1 < kWidth) plain.addEdge(node, node + 1, tie(x, y, 1, 0), tie(x, y, 1, 0));
    if (y + 1 < kHeight) plain.addEdge(node, node + kWidth, tie(x, y, 0, 1), tie(x, y, 0, 1));
  }
  plain.solve();
  const std::vector<bool> face = plain.reachedFromSource(), background = plain.reachingSink();
  for (int node = 0; node < kWidth * kHeight; ++node) {
    if (!face[node] && !background[node]) continue;
    ASSERT_EQ(labels.row(node / kWidth)[node % kWidth], face[node] ? 255 : 0) << node;
  }
  EXPECT_GT(std::ranges::count(face, true), 10);
  EXPECT_GT(std::ranges::count(background, true), 10);
}

TEST(FaceGraph, FindsTheMinimumOfItsCosts) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    const bool paired = seed % 2 == 0;
    const NoisyCrop crop(paired ? kPacked422 : kBgr, seed);
    const OwnedMatrix prior = randomMask(seed, {255, 128, 0, 0}), labels = filledMatrix(kWidth, kHeight);
    const OwnedMatrix distance(kHeap, createMaskMatrix(kHeap, kWidth, kHeight, 32, 1));
    for (int y = 0; y < kHeight; ++y) std::fill_n(distance->row<int32_t>(y), kWidth, 3 * (y - 4));
    ASSERT_EQ(buildFaceGraph(kHeap, crop.get(), prior.get(), labels.get(), distance.get()), kOk);

    ColourStats stats;
    ASSERT_EQ(maskedColourStats(crop.get(), prior.get(), &stats), kOk);
    std::vector<int64_t> bins(8192);
    ColorHistogram histogram = {paired ? BinCounts{8, 32, 32} : BinCounts{16, 16, 16}, 0, bins.data()};
    forEachColour(*crop, [&](int x, int y, Colour colour) {
      const int64_t highest = splatColor(packColour(colour), bins.data(), prior->row(y)[x], histogram.counts);
      histogram.level = std::max(histogram.level, highest);
    });

    const auto costs = [&](int x, int y) -> Costs {
      int64_t d = 0;
      for (int c = 0; c < 3; ++c) d += 65536 / (stats.variance[c] + 1) * stats.squaredDeviations(crop.at(x, y))[c];
      const int64_t bin = histogram.at(crop.at(x, y));
      const int64_t sink = ((d >> 17) * 13107 + rarity(bin, histogram.level) * 52428) >> 16;
      const int64_t source =
          (167772160 / ((d >> 16) + 1) + bin * ((paired ? 335544320 : 167772160) / histogram.level)) >> 24;
      const int weight = prior->row(y)[x];
      if (paired) return {source + weight * 100 / 256, sink + 2 * std::max(distance->row<int32_t>(y)[x], 0)};
      return weight == 0 ? Costs{0, sink + 50} : Costs{source + (weight == 255 ? 100 : 0), sink};
    };
    expectMinimumCut(*labels, costs, [&](int x, int y, int dx, int dy) {
      if (paired && (x == kWidth - 1 || y == kHeight - 1)) return 0;
      return (paired ? 29491200 : 147456000) / (crop.squaredStep(x, y, dx, dy) + 1);
    });
  }
}

TEST(TrimapGraph, DecidesOnlyTheBandAndFindsTheMinimumOfItsCosts) {
  for (const MaskFormat format : {kPacked422, kBgr, kYcc}) {
    const NoisyCrop crop(format, 3);
    const OwnedMatrix trimap = randomMask(4, {128, 128, 255, 90}), labels = filledMatrix(kWidth, kHeight);
    std::vector<int64_t> faceBins(32768), backgroundBins(32768);
    std::mt19937 random(5);
    for (auto* bins : {&faceBins, &backgroundBins})
      std::ranges::generate(*bins, [&] { return (1 << random() % 12) / 2; });
    LabelCubeHistograms histograms = {format == kBgr ? 16 : 32, 5000, 9000, faceBins.data(), backgroundBins.data()};
    ASSERT_EQ(buildTrimapGraph(kHeap, crop.get(), trimap.get(), &histograms, labels.get()), kOk);

    const auto open = [&](int x, int y) { return trimap->row(y)[x] == 128; };
    const auto costs = [&](int x, int y) -> Costs {
      if (!open(x, y)) return trimap->row(y)[x] == 255 ? Costs{1, 0} : Costs{0, 1};
      const int bin = histograms.indexOf(crop.at(x, y));
      return {rarity(backgroundBins[bin], 9000), rarity(faceBins[bin], 5000)};
    };
    expectMinimumCut(*labels, costs, [&](int x, int y, int dx, int dy) {
      if (!open(x, y) || !open(x + dx, y + dy) || x == kWidth - 1 || y == kHeight - 1) return 0;
      return (format == kPacked422 ? 3276800 : 9830400) / (crop.squaredStep(x, y, dx, dy) + 1);
    });

    histograms.levels = 16;
    EXPECT_EQ(buildTrimapGraph(kHeap, crop.get(), trimap.get(), &histograms, labels.get()),
              format == kPacked422 ? MaskStatus::kBadValue : kOk);
  }
}

// Runs of band pixels on one row, each with a colour of its own: single pixels that their rarities decide, and runs
// that their ties decide. A bin's rarity is the rounded logarithm of the count over the bin: 15 for 1 of 3300000
// (and for none), 14 for 3, 10 for 150, 7 for 3009, 3 for 164300, 1 for 1214000, 0 for all. The ties of a packed
// 4:2:2 crop are 50 / (d^2 + 1), with d the step in luma, those of a three-byte one 150 / (d^2 + 1) over all bytes.
TEST(TrimapGraph, EmptyBinsAndTiesDecideAtTheirCosts) {
  constexpr int64_t kCount = 3300000;
  const struct {
    int begin, end;
    Colour colour;
    int64_t faceBins[2];  // packed 4:2:2, three bytes
    int64_t backgroundBin;
    uint8_t label;
  } runs[] = {{0, 1, {200, 40, 40}, {0, 0}, 1, 255},  // 15 as face, 15 as background: the tie leaves it face
              {2, 3, {200, 48, 48}, {0, 0}, 3, 0},    // 15 as face, 14 as background
              // face by 3 or by 9, tied to its right by 50 / 17 = 2.94 or 150 / 17 = 8.82
              {5, 6, {108, 80, 80}, {3009, 1214000}, 150, 255},
              {6, 10, {112, 80, 80}, {0, 0}, kCount, 0},  // background by 15 each
              // face by 7 each, 49 in all, tied to their right by 50 or by 150 / 3
              {11, 18, {63, 127, 127}, {164300, 164300}, 150, 0},
              {18, 22, {63, 128, 128}, {0, 0}, kCount, 0}};
  ASSERT_EQ(rarity(1, kCount), 15);
  ASSERT_EQ(rarity(3, kCount), 14);
  ASSERT_EQ(rarity(150, kCount), 10);
  ASSERT_EQ(rarity(3009, kCount), 7);
  ASSERT_EQ(rarity(164300, kCount), 3);
  ASSERT_EQ(rarity(1214000, kCount), 1);
  ASSERT_EQ(rarity(kCount, kCount), 0);

  for (const MaskFormat format : {kPacked422, kBgr}) {
    SCOPED_TRACE(static_cast<int>(format));
    const bool paired = format == kPacked422;
    TestMaskImage crop(format, 24, 2);
    const OwnedMatrix trimap = filledMatrix(24, 2), labels = filledMatrix(24, 2, 9);
    std::vector<int64_t> faceBins(32768), backgroundBins(32768);
    LabelCubeHistograms histograms = {paired ? 32 : 16, kCount, kCount, faceBins.data(), backgroundBins.data()};
    std::vector<uint8_t> expected(24, 0);
    for (const auto& run : runs) {
      for (int x = run.begin; x < run.end; ++x) {
        setColour(*crop, x, 0, run.colour);
        trimap->row(0)[x] = 128;
        expected[x] = run.label;
      }
      const int bin = histograms.indexOf(run.colour);
      faceBins[bin] = run.faceBins[paired ? 0 : 1];
      backgroundBins[bin] = run.backgroundBin;
    }
    ASSERT_EQ(buildTrimapGraph(kHeap, crop.get(), trimap.get(), &histograms, labels.get()), kOk);
    EXPECT_EQ(std::vector<uint8_t>(labels->row(0), labels->row(0) + 24), expected);
    EXPECT_EQ(std::count(labels->row(1), labels->row(1) + 24, 0), 24);
  }
}

// A flat skin of weight 255 in a crop of 80 x 80, with three pixels of a weight of their own, each in a frame of pixels
// so far from the skin that its ties are too weak to matter. Every colour lies on the middle of its bins, so that each
// pixel's weight falls into its own bin alone: the fullest holds 255 x 6346. The skin has no variance, so the distance
// of a colour is 65536 times its squared deviation from the skin. Two of the pixels cost as much as face as they do as
// background, so they stay background, and a smaller share of either cost would make them face; the third is face by
// 1 - 2^-16, and a larger share of either cost would tie it.
TEST(FaceGraph, SharesOfTheColourCostsDecideAPixelThatTheyTie) {
  const struct {
    Point at;
    int cb, cr;
    uint8_t weight, label;
  } tied[] = {
      // squared deviation 64, rarity 11: 39 x 100 / 256 = 15 as background, (32 x 0x3333 + 11 x 0xCCCC) >> 16 = 15
      {{20, 20}, 140, 132, 39, 0},
      // 640, rarity 9: 183 x 100 / 256 = 71 as background, (320 x 0x3333 + 9 x 0xCCCC) >> 16 = 71
      {{50, 50}, 156, 140, 183, 0},
      // 320, rarity 10: 40 as background, (160 x 0x3333 + 10 x 0xCCCC) / 65536 = 39.99997 as face
      {{20, 60}, 148, 140, 103, 255},
  };
  constexpr int kSide = 80;
  TestMaskImage crop(kPacked422, kSide, kSide);
  const OwnedMatrix prior = filledMatrix(kSide, kSide, 255), labels = filledMatrix(kSide, kSide, 9);
  const auto paint = [&](int x, int y, int luma, int cb, int cr) { setColour(*crop, x, y, {luma, cb, cr}); };
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) paint(x, y, 80, 132, 132);
  }
  std::vector<uint8_t> expected(kSide * kSide, 255);
  for (const auto& pixel : tied) {
    for (int y = pixel.at.y - 1; y <= pixel.at.y + 1; ++y) {
      for (int x = pixel.at.x - 2; x < pixel.at.x + 4; ++x) {
        paint(x, y, 240, y == pixel.at.y ? pixel.cb : 132, y == pixel.at.y ? pixel.cr : 132);
        prior->row(y)[x] = 0;
        expected[y * kSide + x] = 0;
      }
    }
    paint(pixel.at.x, pixel.at.y, 80, pixel.cb, pixel.cr);
    prior->row(pixel.at.y)[pixel.at.x] = pixel.weight;
    expected[pixel.at.y * kSide + pixel.at.x] = pixel.label;
  }
  ASSERT_EQ(buildFaceGraph(kHeap, crop.get(), prior.get(), labels.get(), nullptr), kOk);
  expectLabels(*labels, expected);
}

// A three-byte crop of one colour of weight 255, with two pixels of weight 0 in it, each tied to its four neighbours by
// 2250 / (d^2 + 1), d^2 being its squared distance from them. The skin has no variance and every pixel of it lies on
// the middle of its bins, so the two lie in an empty bin, at a distance of 65536 d^2: as face they cost
// ((d^2 / 2) x 0x3333 + 15 x 0xCCCC) >> 16 and 50 more for lying outside the prior.
TEST(FaceGraph, TiesHoldAPixelOutsideThePriorOfAThreeByteCropAtTheirCost) {
  const struct {
    Point at;
    Colour colour;
    uint8_t label;
  } outside[] = {
      {{4, 4}, {130, 124, 122}, 255},  // d^2 = 120: 23 + 50 = 73 as face, 4 x 2250 / 121 = 74.38 as background
      {{10, 10}, {131, 121, 121}, 0},  // d^2 = 123: 24 + 50 = 74 as face, 4 x 2250 / 124 = 72.58 as background
  };
  constexpr int kSide = 16;
  TestMaskImage crop(kBgr, kSide, kSide);
  const OwnedMatrix prior = filledMatrix(kSide, kSide, 255), labels = filledMatrix(kSide, kSide, 9);
  std::vector<uint8_t> expected(kSide * kSide, 255);
  for (int y = 0; y < kSide; ++y) std::fill_n(crop->row(y), 3 * kSide, 120);
  for (const auto& pixel : outside) {
    setColour(*crop, pixel.at.x, pixel.at.y, pixel.colour);
    prior->row(pixel.at.y)[pixel.at.x] = 0;
    expected[pixel.at.y * kSide + pixel.at.x] = pixel.label;
  }
  ASSERT_EQ(buildFaceGraph(kHeap, crop.get(), prior.get(), labels.get(), nullptr), kOk);
  expectLabels(*labels, expected);
}

TEST(FaceGraph, LeavesTheOutputAloneWhenItCannotCut) {
  const struct {
    MaskFormat format;
    int width, height;
    uint8_t prior;
    MaskStatus status;
  } cases[] = {{kPacked422, 8, 8, 0, MaskStatus::kDegenerate},
               {kYcc, 8, 8, 255, MaskStatus::kBadValue},
               {kNv12, 8, 8, 255, MaskStatus::kUnsupportedFormat},
               {kPacked422, 300, 274, 255, MaskStatus::kGraphTooLarge},
               {kPacked422, 300, 273, 255, kOk}};
  for (const auto& c : cases) {
    const TestMaskImage crop(c.format, c.width, c.height);
    const OwnedMatrix prior = filledMatrix(c.width, c.height, c.prior), labels = filledMatrix(c.width, c.height, 7);
    EXPECT_EQ(buildFaceGraph(kHeap, crop.get(), prior.get(), labels.get(), nullptr), c.status);
    EXPECT_EQ(labels->data[0], failed(c.status) ? 7 : 255);
  }
}

}  // namespace
}  // namespace zelvorin::facemask
