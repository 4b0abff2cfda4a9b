// The later steps of the full difference mask, each against a brute-force reading of what it does.
#include "fusion/stages/diff_mask.h"

#include "tests/fusion/masks/test_masks.h"
#include "tests/fusion/work_engine.h"
#include "tests/support/references.h"

namespace zelvorin::fusion {
namespace {

using namespace test;

// Whether a pixel for which `member` holds lies within `radius` of (x, y), in city-block distance.
template <typename Member>
bool anyWithin(int width, int height, int x, int y, int radius, Member member) {
  for (int v = std::max(y - radius, 0); v <= std::min(y + radius, height - 1); ++v) {
    const int reach = radius - std::abs(v - y);
    for (int u = std::max(x - reach, 0); u <= std::min(x + reach, width - 1); ++u) {
      if (member(u, v)) return true;
    }
  }
  return false;
}

// The area of the 8-connected region of `member` pixels around each pixel, 0 outside them.
template <typename Member>
std::vector<int> regionAreas(int width, int height, Member member) {
  const TestImage members = makeMask(width, height, [&](int x, int y) { return member(x, y) ? 255 : 0; });
  const FloodLabels regions = floodFillLabels(members->luma(), 255, 8);
  std::vector<int> sizes(regions.count + 1, 0);
  for (const int label : regions.labels) ++sizes[label];
  std::vector<int> area;
  for (const int label : regions.labels) area.push_back(label != 0 ? sizes[label] : 0);
  return area;
}

// '#' is 255, '1' is 1 and anything else 0.
TestImage pictured(const std::vector<std::string>& rows) {
  return makeMask(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), [&](int x, int y) {
    return rows[y][x] == '#' ? 255 : rows[y][x] == '1' ? 1 : 0;
  });
}

// How many of the eight neighbours of (x, y) pass `vote`.
template <typename Vote>
int neighbourVotes(ConstMask mask, int x, int y, Vote vote) {
  int votes = 0;
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) votes += (dx != 0 || dy != 0) && vote(mask.at(x + dx, y + dy));
  }
  return votes;
}

bool onBorder(ConstMask mask, int x, int y) { return x == 0 || y == 0 || x == mask.width - 1 || y == mask.height - 1; }

// A lone difference goes, and so does one beside a pixel of 1; a pair stays, as does a lone one on the border.
TEST(DiffMaskSteps, DropIsolatedDifferencesWithEveryNeighbourBelowTwo) {
  const TestImage before = pictured({
      "#.........",
      "..........",
      "..#....1..",
      ".......#..",
      "..........",
      "..##....1.",
      "..........",
  });
  const TestImage mask = before.clone();
  dropIsolatedDifferences(mask->luma());
  const ConstMask original = before->luma();
  EXPECT_TRUE(maskIs(mask->luma(), [&](int x, int y) {
    const bool isolated =
        !onBorder(original, x, y) && neighbourVotes(original, x, y, [](uint8_t pixel) { return pixel < 2; }) == 8;
    return isolated ? 0 : original.at(x, y);
  }));
  EXPECT_EQ(countOf(mask->luma(), 255), 3);
}

// A hole closes when seven or eight of its neighbours are textured: a single one and a pair do, a corner of three
// (six each) and a square of four (five each) do not.
TEST(DiffMaskSteps, FillTextureHolesEnclosedBySevenNeighbours) {
  const TestImage before = drawnMask({
      "############",
      "#.##########",
      "#####..#####",
      "############",
      "##..########",
      "##.######..#",
      "#########..#",
      "############",
  });
  const TestImage mask = before.clone();
  fillTextureHoles(mask->luma());
  const ConstMask original = before->luma();
  EXPECT_TRUE(maskIs(mask->luma(), [&](int x, int y) {
    const bool enclosed = original.at(x, y) == 0 && !onBorder(original, x, y) &&
                          neighbourVotes(original, x, y, [](uint8_t pixel) { return pixel != 0; }) >= 7;
    return enclosed ? 255 : original.at(x, y);
  }));
  EXPECT_EQ(countOf(mask->luma(), 0), 7);
}

// Specks above, one in `oneIn` pixels. Apart below them a line of 5 pixels, a block of 8, a bar with single pixels 4
// to 10 rows below it, lines of 7 and 4 pixels, and a line of 6 next to the bottom.
TestImage sparseDifferences(uint32_t oneIn) {
  std::mt19937 random(7);
  return makeMask(100, 110, [&](int x, int y) {
    if (y < 36) return random() % oneIn == 0 ? 90 : 0;
    const bool shaped = (y == 60 && x >= 10 && x < 15) || (y >= 58 && y < 60 && x >= 40 && x < 44) ||
                        (y >= 42 && y < 46 && x >= 55 && x < 95) || (y == 90 && x >= 20 && x < 27) ||
                        (y == 90 && x >= 60 && x < 64) || (y == 106 && x >= 75 && x < 81);
    const bool belowTheBar = x >= 58 && x < 92 && (x - 58) % 5 == 0 && y == 50 + (x - 58) / 5;
    return shaped || belowTheBar ? 255 : 0;
  });
}

// Single pixels 4 to 13 rows below a bar, each 20 columns from the next.
TestImage specksBelowABar() {
  return makeMask(200, 40, [](int x, int y) {
    const bool speck = x % 20 == 10 && y == 4 + 4 + x / 20;
    return y < 4 || speck ? 255 : 0;
  });
}

// A region of differences survives when it is large enough, once the gaps between regions that a frame of its class
// closes are counted in.
TEST(DiffMaskSteps, DropSparseDifferences) {
  for (const auto& [frameClass, oneIn] : {std::pair{kTextured, 60u},
                                          {kFlat, 60u},
                                          {kBusy, 60u},
                                          {kBusy, 150u},
                                          {kSingleSurface, 60u},
                                          {kFlat, 0u},
                                          {kBusy, 0u}}) {
    SCOPED_TRACE(testing::Message() << "class " << frameClass << ", one speck in " << oneIn);
    const TestImage mask = oneIn == 0 ? specksBelowABar() : sparseDifferences(oneIn);
    const TestImage before = mask.clone();
    const int width = mask->width;
    const int height = mask->height;
    const ConstMask differences = before->luma();
    const auto same = [&](int x, int y) { return differences.at(x, y) == 0; };

    std::vector<bool> open(width * height);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) open[y * width + x] = same(x, y);
    }
    if (frameClass <= kBusy) {
      const int radius = frameClass == kBusy ? 8 : 5;
      std::vector<bool> eroded(width * height);
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          const int edge = std::min({x + 1, y + 1, width - x, height - y});
          eroded[y * width + x] = same(x, y) && edge > radius &&
                                  !anyWithin(width, height, x, y, radius, [&](int u, int v) { return !same(u, v); });
        }
      }
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          open[y * width + x] =
              anyWithin(width, height, x, y, radius, [&](int u, int v) { return eroded[v * width + u]; });
        }
      }
    }
    const std::vector<int> areas = regionAreas(width, height, [&](int x, int y) { return !open[y * width + x]; });
    const int minArea = frameClass < kBusy ? 5 : 8;
    if (oneIn != 0) {
      // Regions just too small and just large enough.
      for (int area : {minArea - 1, minArea}) {
        EXPECT_GE(std::count(areas.begin(), areas.end(), area), area) << "no region of " << area;
      }
    }

    TestImage scratch(width, height);
    ASSERT_EQ(dropSparseDifferences(kHeap, mask->luma(), frameClass, scratch->luma()), Status::kOk);
    EXPECT_TRUE(maskIs(mask->luma(), [&](int x, int y) {
      const int area = areas[y * width + x];
      return area > 0 && area < minArea ? 0 : differences.at(x, y);
    }));
  }
}

TEST(DiffMaskSteps, DropSaturatedSpecksOfTooFewPixels) {
  // Regions of 4, 5, 7 and 8 saturated pixels; a speck on a depth edge stays whatever its size.
  const TestImage graded = drawnMask({
      "##...##...###...####",
      "##...###..####..####",
      "....................",
      "#.........77........",
  });
  const TestImage contrast = makeMask(20, 4, [](int x, int y) { return x == 0 && y == 3 ? 255 : 0; });
  for (const int low : {20, 21}) {
    const TestImage mask = graded.clone();
    ASSERT_EQ(dropSaturatedSpecks(kHeap, mask->luma(), contrast->luma(), {low, 40}), Status::kOk);
    const int minArea = low > 20 ? 8 : 5;
    const auto areaOf = [](int x) { return x < 2 ? 4 : x < 8 ? 5 : x < 14 ? 7 : 8; };
    EXPECT_TRUE(maskIs(mask->luma(), [&](int x, int y) {
      const int value = graded->luma().at(x, y);
      return value == 255 && y < 2 && areaOf(x) < minArea ? 0 : value;
    })) << low;
  }
}

TEST(DiffMaskSteps, StressFlatDifferencesWhereTheNeighbourhoodAgrees) {
  const TestImage graded = randomMask(37, 21, 1, {0, 1, 100, 127, 128, 200});
  const TestImage exceeded = randomMask(37, 21, 2, {0, 255});
  const TestImage texture = randomMask(37, 21, 3, {0, 0, 255});
  const TestImage agreement = randomMask(37, 21, 4, {180, 181, 255});
  const TestImage gradedAfter = graded.clone();
  const TestImage exceededAfter = exceeded.clone();
  stressFlatDifferences(gradedAfter->luma(), exceededAfter->luma(), texture->luma(), agreement->luma());
  const auto stressed = [&](int x, int y) {
    return graded->luma().at(x, y) != 0 && texture->luma().at(x, y) == 0 && agreement->luma().at(x, y) >= 181;
  };
  EXPECT_TRUE(maskIs(gradedAfter->luma(), [&](int x, int y) {
    const int grade = graded->luma().at(x, y);
    return stressed(x, y) ? std::min(2 * grade, 255) : grade;
  }));
  EXPECT_TRUE(
      maskIs(exceededAfter->luma(), [&](int x, int y) { return stressed(x, y) ? 255 : exceeded->luma().at(x, y); }));
}

TEST(DiffMaskSteps, FinishByCappingAndClearingNoise) {
  for (const FrameClass frameClass : {kTextured, kFlat}) {
    for (const bool strong : {false, true}) {
      SCOPED_TRACE(testing::Message() << "class " << frameClass << ", strong " << strong);
      const OwnedEngine engine = makeWorkEngine(37, 21);
      engine->frameClass = frameClass;
      const TestImage before = randomMask(37, 21, 5, {0, 3, 5, 6, 7, 100, 255});
      const TestImage measured = randomMask(37, 21, 6, {0, 5, 6, 50, 255});
      const TestImage texture = randomMask(37, 21, 7, {0, 6, 7, 255});
      const TestImage flow = randomMask(37, 21, 8, {0, 1});
      copyPlane(before->luma(), engine->diffMask->luma());
      copyPlane(flow->luma(), engine->flowVarMap->luma());
      finishDiffMask(*engine, measured->luma(), texture->luma(), strong);
      EXPECT_TRUE(maskIs(engine->diffMask->luma(), [&](int x, int y) {
        const int capped = std::min<int>(before->luma().at(x, y), strong ? 255 : measured->luma().at(x, y));
        const bool noise =
            (texture->luma().at(x, y) <= 6 && capped < 6) || (frameClass == kFlat && flow->luma().at(x, y) == 0);
        return noise ? 0 : capped;
      }));
    }
  }
}

}  // namespace
}  // namespace zelvorin::fusion
