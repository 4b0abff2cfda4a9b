/*
 * Checks the filters behind the difference maps: the detail filter and map, the banded local
 * difference, the filter by local statistics, the exposure mask and the two threshold passes.
 * Expected values come from direct per-pixel references or small tables. The references repeat the
 * arithmetic exactly, including truncation, shifts and the order of float additions, because
 * results are compared for equality. Outputs that may be skipped in places are filled beforehand
 * with a value that marks a pixel as unwritten. firstRuleFor() states the rules of the statistics
 * filter in order, and its test also checks that all of them were met.
 */
#include "fusion/masks/difference_maps.h"

#include <set>
#include <tuple>
#include <vector>

#include "fusion/masks/detail_filter.h"
#include "fusion/masks/diff_thresholds.h"
#include "tests/fusion/masks/test_masks.h"

namespace zelvorin::fusion {
namespace {

using namespace test;

int square(int value) { return value * value; }

// One row of the filter, summed directly: edge pixels repeat outward, each column sums its 31 rows exactly,
// and the window's totals are single-precision floats that start as the running sum of columns -15 to 15 and then
// slide one column at a time.
std::vector<int> bruteForceDetailRow(ConstMask source, int y) {
  const auto at = [&](int x, int v) {
    return int{source.at(clampIndex(x, source.width), clampIndex(v, source.height))};
  };
  std::vector<int32_t> squareSums, sums;  // column -15 first
  // This makes width + 31 columns, so index i is column i - 15, and the slide after the last pixel
  // still finds its entering column.
  for (int x = -15; x < source.width + 16; ++x) {
    int squares = 0, values = 0;
    for (int v = y - 15; v <= y + 15; ++v) {
      squares += square(at(x, v));
      values += at(x, v);
    }
    squareSums.push_back(squares);
    sums.push_back(values);
  }
  // A full window of 255s totals 961 * 65025, about 62 million, beyond the 2^24 up to which a
  // float holds every integer, so the order of the additions is part of the expected result.
  float s2 = 0, s1 = 0;
  for (int i = 0; i < 31; ++i) {
    s2 += static_cast<float>(squareSums[i]);
    s1 += static_cast<float>(sums[i]);
  }
  std::vector<int> row;
  for (int x = 0; x < source.width; ++x) {
    const int p = at(x, y);
    // This is 961 squared times the true variance; the next line adds 42 to that variance at the
    // same scale.
    const float variance = 961 * s2 - s1 * s1;
    const float damped = variance + 961 * 961 * 42;
    // Equals (variance * p + 42 * mean) / (variance + 42): a flat window gives its mean, a
    // strongly varying one nearly the pixel itself.
    const float estimate = variance / damped * p + 961 * 42 * s1 / damped;
    // With pixel 100 and estimate 100 this is (102400 - 98300) >> 7 = 32. The sign is removed
    // after the shift, which rounds down, so a small negative value still counts as 1.
    row.push_back(std::min(std::abs((p * 1024 - 983 * static_cast<int>(estimate)) >> 7), 255));
    // Column x + 16 enters and column x - 15 leaves. Their difference is taken in integers first,
    // so the total is rounded by one addition, not two.
    s2 += static_cast<float>(squareSums[x + 31] - squareSums[x]);
    s1 += static_cast<float>(sums[x + 31] - sums[x]);
  }
  return row;
}

// Bright noise takes the sums of squares past 2^24, where the float totals round; specks on black saturate the
// output.
TEST(DetailFilter, MatchesABruteForceSum) {
  const TestImage textured = makeMask(53, 43, [texture = WaveTexture()](int x, int y) {
    return static_cast<int>(x < 20 ? 240 + texture(x, y) / 20 : texture(x, y));
  });
  std::mt19937 random(1);
  const TestImage bright = makeMask(181, 43, [&](int x, int y) {
    const int noise = 225 + static_cast<int>(random() % 31);
    return x < 120 ? noise : x == 150 && (y == 1 || y == 20) ? 255 : 0;
  });
  for (const TestImage* source : {&textured, &bright}) {
    // At height 3 the window of 31 rows consists mostly of repeated edge rows.
    for (int height : {3, 43}) {
      const ConstMask plane = (*source)->luma().crop({0, 0, (*source)->width, height});
      const TestImage out = flatMask(plane.width, height, 0);
      ASSERT_EQ(bandFilterParallel4(kHeap, plane, out->luma()), Status::kOk);
      std::vector<std::vector<int>> expected;
      for (int y = 0; y < height; ++y) expected.push_back(bruteForceDetailRow(plane, y));
      EXPECT_TRUE(maskIs(out->luma(), [&](int x, int y) { return expected[y][x]; })) << plane.width << " x " << height;
    }
  }
}

// The second size is a crop smaller than the map, whose windows would leave it. At the third, some centres fall
// exactly on a source pixel, which the steps reach only with their added unit.
TEST(DetailDiffMap, MatchesBruteForceInsideItsMargins) {
  for (const auto& [width, height] : {std::pair{131, 97}, std::pair{17, 9}, std::pair{88, 45}}) {
    const TestImage a = randomImage(width, height, 1);
    const TestImage b = randomImage(width, height, 2, ZQ_COLOR_FMT_GRAY, 7);
    const TestImage out = flatMask(40, 27, 1);
    detailDiffMapParallel(a->luma(), b->luma(), 5, out->luma());
    const auto detail = [](ConstMask image, int x, int y) {
      // For width 88 and x = 5 the step is 144180 and the product 720900, giving 11; a step of
      // 144179 would give 720895, one short of 11 * 65536, and so 10.
      const int centreX = x * (image.width * 65536 / 40 + 1) >> 16;
      const int centreY = y * (image.height * 65536 / 27 + 1) >> 16;
      // Forty times the centre less the sum of an 8 by 5 window that reaches 3 pixels left, 4
      // right and 2 up and down; a uniform window gives 0.
      int highPass = 40 * image.at(centreX, centreY);
      for (int i = 0; i < 40; ++i) {
        highPass -=
            image.at(clampIndex(centreX - 3 + i % 8, image.width), clampIndex(centreY - 2 + i / 8, image.height));
      }
      return std::abs(highPass);
    };
    EXPECT_TRUE(maskIs(out->luma(), [&](int x, int y) {
      if (!ImageRect{4, 3, 36, 25}.contains(x, y)) return 1;
      // 1638 / 65536 is about 1 / 40, which undoes the window's 40 pixels before the gain of 5. A
      // difference of 400 gives 49 and so 177, while -400 rounds down to -50 and gives 78.
      return std::clamp(128 + (1638 * 5 * (detail(b->luma(), x, y) - detail(a->luma(), x, y)) >> 16), 0, 255);
    }));
  }
}

TEST(LocalDifference, RepeatsRowsAtTheEdgesOfFourBands) {
  const TestImage a = randomImage(41, 30, 1);
  const TestImage b = makeMask(41, 30, [&](int x, int y) { return x < 20 ? a->luma().at(x, y) ^ (x % 8) : 3 * y; });
  const ImageRect rect{3, 2, 40, 29};
  for (int radius : {0, 1}) {
    const TestImage out = flatMask(41, 30, 1);
    ASSERT_EQ(runBandsParallel4(kHeap, a->luma(), b->luma(), out->luma(), radius, &rect), Status::kOk);
    EXPECT_TRUE(maskIs(out->luma(), [&](int x, int y) {
      if (!rect.contains(x, y)) return 1;
      // The 27 rows make four bands with tops 2, 8, 14 and 20; the last also takes the 3 rows left
      // over. Windows are clamped to their band, not to the image, so the seams show in the
      // result.
      const int top = 2 + 6 * std::min((y - 2) / 6, 3);
      const ImageRect band{3, top, 40, top == 20 ? 29 : top + 6};
      const int area = square(2 * radius + 1);
      const int sum = std::abs(windowSum(a->luma(), band, x, y, radius) - windowSum(b->luma(), band, x, y, radius));
      // The bound is strict and applies to the sums: with radius 1, 18 leaves the pixel unwritten
      // and 19 writes 19 / 9 = 2.
      return sum > 2 * area ? sum / area : 1;
    }));
  }
}

// What the rules read about one pixel; texturedNeighbours counts among the eight pixels around it.
struct Sample {
  int value, mean, variance, flow, agreement, contrast, exceeded, texturedNeighbours;
  bool textured;
};

// The rules one after the other, for a window of 49. Returns the first that applies: rules 2 and 10 keep the pixel.
int firstRuleFor(const Sample& p, int frameClass) {
  const bool late = frameClass >= 6;
  // Negative when the pixel lies below its window's mean, which rules out rules 4 to 9.
  const int excess = p.value - p.mean;
  const bool weak = p.texturedNeighbours < (late || frameClass == 4 ? 7 : 8);
  const int lower = late ? 80 : frameClass == 4 ? 72 : 64;
  const int upper = late ? 112 : frameClass == 4 ? 96 : 80;
  // All conditions are computed, and position alone sets their priority. The variance bounds come
  // from the window's area: 980 is 20 times 49, and 24 is half of 49, rounded down. The final true
  // makes the search below succeed.
  const bool applies[] = {
      p.mean <= 9 && p.flow <= 3 && p.exceeded < 80,
      !p.textured && p.agreement > 180,
      !weak && (late ? p.flow <= 3 && p.contrast == 0 : p.flow == 0 && p.exceeded == 0),
      p.value <= 144 && p.variance > 980 && excess >= p.value / 2 && p.textured && p.flow <= (late ? 1 : 0) &&
          p.agreement < 97,
      excess >= p.value / 4 && p.value <= upper && p.variance > 784 && p.textured && p.flow < (late ? 3 : 2),
      excess >= p.value / 6 && p.value <= lower && p.variance > 392 && p.textured && p.flow < (late ? 4 : 3),
      p.value <= (late ? 48 : 36) && p.variance > 98 && excess >= p.value / 8 && p.textured &&
          p.flow <= (late ? 4 : 3) && p.agreement >= 128,
      p.value <= (late ? 32 : 24) && p.variance > 49 && excess >= p.value / 10 && p.textured && p.flow < (late ? 6 : 5),
      p.value <= 12 && p.variance > 24 && excess >= p.value / 3 && p.flow < (late ? 7 : 6),
      true};
  return 1 + static_cast<int>(std::find(std::begin(applies), std::end(applies), true) - applies);
}

TEST(DifferenceFilter, FollowsTheFirstRuleThatApplies) {
  constexpr int kWidth = 150, kHeight = 70;
  std::mt19937 random(1);
  const TestImage values =
      makeMask(kWidth, kHeight, [&](int x, int) { return random() % 3 == 0 ? 0 : random() % (14 + x); });
  const TestImage texture = randomMask(kWidth, kHeight, 2, {0, 255, 255, 255, 255});
  const TestImage agreement = randomMask(kWidth, kHeight, 3, {96, 97, 127, 128, 180, 181});
  const TestImage flow = randomMask(kWidth, kHeight, 4, {0, 1, 2, 3, 4, 5, 6, 7});
  const TestImage contrast = randomMask(kWidth, kHeight, 5, {0, 255});
  const TestImage exceeded = randomMask(kWidth, kHeight, 6, {0, 79, 80});
  const ImageRect columns{2, 0, kWidth - 1, kHeight};
  for (FrameClass frameClass : {kFlat, kBusy, kSingleSurface}) {
    // 250 cannot be mistaken for a kept value, as the inputs go no higher than 162.
    const TestImage out = flatMask(kWidth, kHeight, 250);
    const DifferenceEvidence evidence{texture->luma(),  agreement->luma(), flow->luma(),
                                      contrast->luma(), exceeded->luma(),  frameClass};
    ASSERT_EQ(filterDiffByLocalStats(kHeap, values->luma(), values->luma(), out->luma(), evidence, 3, &columns),
              Status::kOk);
    std::set<int> rulesMet;
    EXPECT_TRUE(maskIs(out->luma(),
                       [&](int x, int y) {
                         const int value = values->luma().at(x, y);
                         if (value == 0 || !columns.contains(x, y)) return 250;
                         const int mean = windowSum(values->luma(), columns, x, y, 3) / 49;
                         // Both means are truncated, and the first one before it is squared, so
                         // this can exceed the true variance.
                         const int variance = windowSum(values->luma(), columns, x, y, 3, square) / 49 - mean * mean;
                         const bool textured = texture->luma().at(x, y) != 0;
                         // Counting neighbours needs a full ring inside the columns; on their rim
                         // the count is 0, which makes the pixel weak and keeps rule 3 from
                         // applying.
                         const bool inner = ImageRect{3, 1, kWidth - 2, kHeight - 1}.contains(x, y);
                         const int neighbours =
                             inner ? windowSum(texture->luma(), columns, x, y, 1) / 255 - textured : 0;
                         const int rule =
                             firstRuleFor({value, mean, variance, flow->luma().at(x, y), agreement->luma().at(x, y),
                                           contrast->luma().at(x, y), exceeded->luma().at(x, y), neighbours, textured},
                                          frameClass);
                         rulesMet.insert(rule);
                         return rule == 2 || rule == 10 ? value : 0;
                       }))
        << "class " << frameClass;
    // Guards the inputs: without it, a rule that no pixel reaches would go untested unnoticed.
    EXPECT_EQ(rulesMet.size(), 10u);
  }
}

TEST(ExposureMask, IsTheShareOfMidTones) {
  for (const auto& [strictness, low, high] : {std::tuple{0.5f, 110, 145}, std::tuple{1.0f, 120, 135}}) {
    const TestImage source = randomMask(45, 33, 1, {0, low - 1, low, 128, high - 1, high});
    const TestImage mask = source.clone();
    ASSERT_EQ(exposureMask(kHeap, mask->luma(), 10, strictness), Status::kOk);
    EXPECT_TRUE(maskIs(mask->luma(), [&](int x, int y) {
      const int outside =
          windowSum(source->luma(), source->bounds(), x, y, 10, [&](int p) { return p < low || p >= high; });
      // The window has 21 * 21 = 441 pixels; with 100 of them outside the range the result is 341
      // / 441 * 255, cut to 197.
      return static_cast<int>((1 - static_cast<float>(outside) / 441) * 255);
    })) << strictness;
  }
}

// One 7 x 7 window: its centre, and `highCount` pixels of `high` among pixels of `low`. A lone textured centre is weak,
// so only the variance and the value decide between clearing and keeping.
TEST(DifferenceFilter, ClearsBusyWindowsOnlyPastTheirBounds) {
  struct Case {
    int centre, high, low, highCount, agreement;
    bool cleared;
  };
  // In the first row the window sums to 1206 and its squares to 76248, so the mean is 24 and the
  // variance 1556 - 576 = 980. The windows around 36 have means of 10 and 14, above the 9 up to
  // which rule 1 would clear them.
  const Case cases[] = {{144, 57, 3, 17, 0, false},   // variance 980, 20 times the area
                        {144, 58, 4, 22, 0, true},    // 981
                        {145, 71, 0, 21, 0, false},   // 1500, but the value is above 144
                        {36, 18, 0, 26, 128, false},  // 98, twice the area
                        {36, 20, 0, 33, 128, true}};  // 99
  for (const Case& c : cases) {
    int placed = 0;
    const TestImage values = makeMask(7, 7, [&](int x, int y) {
      return x == 3 && y == 3 ? c.centre : placed++ < c.highCount ? c.high : c.low;
    });
    const TestImage texture = makeMask(7, 7, [](int x, int y) { return setIf(x == 3 && y == 3); });
    const TestImage agreement = flatMask(7, 7, c.agreement), zero = flatMask(7, 7, 0), out = flatMask(7, 7, 1);
    const DifferenceEvidence evidence{texture->luma(), agreement->luma(), zero->luma(),
                                      zero->luma(),    zero->luma(),      kBusy};
    ASSERT_EQ(filterDiffByLocalStats(kHeap, values->luma(), values->luma(), out->luma(), evidence, 3, nullptr),
              Status::kOk);
    EXPECT_EQ(out->luma().at(3, 3), c.cleared ? 0 : c.centre)
        << c.centre << " with " << c.highCount << " of " << c.high;
  }
}

TEST(DiffPasses, ThresholdByAgreementAndDepthEdges) {
  constexpr int kUnwritten = 1;
  struct Case {
    int difference, agreement, contrast, flow;
    int passA, passB;
  };
  // Some neighbouring rows differ in one input: agreement 193 or 192 moves pass B from 26 to 22,
  // and flow 1 or 2 moves it from 22 to 28. In pass A, contrast 255 lets a difference of 30
  // through at agreement 0, while without contrast 39 is not enough at agreement 64.
  const Case cases[] = {{5, 255, 0, 9, kUnwritten, kUnwritten},
                        {19, 193, 0, 0, kUnwritten, 2 * 13},
                        {19, 192, 0, 0, kUnwritten, 2 * 11},
                        {20, 255, 0, 1, 255, 2 * 11},
                        {20, 255, 0, 2, 255, 2 * 14},
                        {29, 129, 0, 9, 255, 2 * 19},
                        {28, 128, 0, 9, kUnwritten, 2 * 16},
                        {14, 65, 0, 9, kUnwritten, 0},
                        {39, 64, 0, 9, kUnwritten, kUnwritten},
                        {40, 0, 0, 0, 255, 0},
                        {200, 0, 0, 9, 255, 255},
                        {30, 0, 255, 0, 255, 76},
                        {16, 0, 255, 0, kUnwritten, 48},
                        {15, 255, 255, 0, kUnwritten, kUnwritten}};
  // Row y holds the field of case y across its whole width, so the row of a mismatch names the
  // case.
  const auto column = [&](int Case::*field) {
    return makeMask(37, std::size(cases), [&](int, int y) { return cases[y].*field; });
  };
  const TestImage difference = column(&Case::difference), agreement = column(&Case::agreement);
  const TestImage contrast = column(&Case::contrast), flow = column(&Case::flow);
  const DiffPlanes planes{difference->luma(), agreement->luma(), contrast->luma(), flow->luma()};
  for (DiffPassMode mode : {DiffPassMode::kAdaptive, DiffPassMode::kPlain}) {
    const bool graded = mode == DiffPassMode::kAdaptive;
    const TestImage a = flatMask(37, std::size(cases), kUnwritten), b = a.clone(), large = a.clone();
    EXPECT_TRUE(diffPlanePassA(planes, {20, 40}, a->luma(), mode));
    EXPECT_TRUE(diffPlanePassB(planes, {20, 40}, b->luma(), mode, large->luma()));
    EXPECT_TRUE(imagesMatch(*a, *column(&Case::passA)));
    // In plain mode pass B must give the same plane as pass A.
    EXPECT_TRUE(imagesMatch(*b, *column(graded ? &Case::passB : &Case::passA)));
    // This plane depends on the difference alone, from 30 up when adaptive and from 20 up when
    // plain.
    EXPECT_TRUE(maskIs(large->luma(),
                       [&](int, int y) { return cases[y].difference >= (graded ? 30 : 20) ? 255 : kUnwritten; }));
    // Both limits lie above the largest difference, 200, so no pixel qualifies and the pass
    // returns false.
    EXPECT_FALSE(diffPlanePassA(planes, {201, 201}, a->luma(), mode));
  }
}

}  // namespace
}  // namespace zelvorin::fusion
