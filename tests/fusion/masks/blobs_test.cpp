/*
 * Checks blob labelling and what builds on it: filtering and renumbering, writing labels back as
 * masks, filling holes, growing seeds, and capping regions whose detail disagrees. labelled()
 * makes the set for the tests that need a successful labelling, and filtering and compaction then
 * change that set in place, so the order of calls matters. References are a flood fill, small
 * drawn pictures, or sweeps repeated until nothing changes. LimitScene draws a mask and a detail
 * image from one list of regions for the cap tests.
 */
#include "fusion/masks/blobs.h"

#include <map>

#include "fusion/masks/blob_limits.h"
#include "tests/fusion/masks/test_masks.h"
#include "tests/support/faults.h"
#include "tests/support/references.h"

namespace zelvorin::fusion {
namespace {

using namespace test;

BlobSet labelled(const TestImage& mask, Connectivity connectivity = Connectivity::kFour, int capacity = kUnlimited) {
  BlobSet set = createBlobSet(kHeap, capacity);
  // EXPECT, because ASSERT returns without a value and does not compile in a function that has to
  // return one.
  EXPECT_EQ(labelBlobs(set, mask->luma(), connectivity, 255), Status::kOk);
  return set;
}

TEST(Blobs, LabelsAndRecordsMatchFloodFill) {
  for (uint32_t seed = 0; seed < 40; ++seed) {
    const bool eight = seed % 2 == 1;
    std::vector<int> values{0, 254, 0};
    // One to seven entries of 255 beside three others vary the density; with the connectivity
    // alternating, the 40 seeds cover all 14 combinations.
    values.insert(values.end(), 1 + seed % 7, 255);
    const TestImage mask = randomMask(1 + 2 * seed, 31, seed, values);
    const FloodLabels flood = floodFillLabels(mask->luma(), 255, eight ? 8 : 4);
    const BlobSet set = labelled(mask, eight ? Connectivity::kEight : Connectivity::kFour);
    ASSERT_EQ(set.count, flood.count);

    // Blobs are numbered as a scan from the right meets them.
    std::map<int, BlobRecord> records;
    for (int y = 0; y < mask->height; ++y) {
      for (int x = mask->width - 1; x >= 0; --x) {
        int label = 0;
        if (flood.at(x, y) != 0) {
          // Built before the insertion, so size() is the zero-based number of a new blob; for a
          // known label try_emplace ignores it.
          const BlobRecord fresh{0, static_cast<int>(records.size()), {x, y, x, y}};
          BlobRecord& record = records.try_emplace(flood.at(x, y), fresh).first->second;
          ++record.area;
          // Rows come in rising order, so the top stays as first seen and the bottom is the
          // current row.
          record.box = {std::min(record.box.left, x), record.box.top, std::max(record.box.right, x), y};
          // Labels are one above the record's index, because 0 stands for no blob.
          label = record.index + 1;
        }
        ASSERT_EQ(set.labelAt(x, y), label) << "seed " << seed << " at " << x << ", " << y;
      }
    }
    for (const auto& [label, record] : records) {
      EXPECT_EQ(set.blobs[record.index].area, record.area);
      EXPECT_EQ(set.blobs[record.index].index, record.index);
      EXPECT_EQ(set.blobs[record.index].box, record.box);
    }
  }
}

TEST(Blobs, RunsBeyondTheCapacityStayUnlabelled) {
  const TestImage mask = drawnMask({"#.#.#.#", "#.###.."});
  // A capacity of 3 leaves room for two blobs. From the right, columns 6 and 4 of the top row take
  // them, and columns 2 and 0 get none. The run below joins the blob of column 4, but column 2
  // above it stays unlabelled.
  const BlobSet set = labelled(mask, Connectivity::kFour, 3);
  EXPECT_EQ(set.count, 2);
  ASSERT_EQ(labelsToMask(set, mask->luma()), Status::kOk);
  EXPECT_TRUE(imagesMatch(*mask, *drawnMask({"....#.#", "..###.."})));
}

TEST(Blobs, FilteringAndCompactionRenumber) {
  const TestImage mask = drawnMask({"#####.#.##.###", "......#.##.###", "#.....#....###"});
  BlobSet set = labelled(mask);
  // In the order of their numbers the blobs have areas 9, 4, 3, 5 and 1. Areas 4 and 3 pass; 9 is
  // too large, 1 too small, and the blob of 5 is 5 wide.
  const BlobSizeLimits limits{.minArea = 3, .maxArea = 8, .minSide = 1, .maxSide = 4};
  // Without relabelling the count stays at 5; the second call renumbers the survivors 1 and 2, and
  // pixels of the dropped blobs read -1.
  EXPECT_EQ(filterBlobs(set, limits, Relabel::kNo), 5);
  EXPECT_EQ(filterBlobs(set, limits), 2);
  const auto labelsOfTopRow = [&] {
    return std::vector{set.labelAt(0, 0), set.labelAt(6, 0), set.labelAt(8, 0), set.labelAt(11, 0)};
  };
  EXPECT_EQ(labelsOfTopRow(), (std::vector{-1, 2, 1, -1}));

  // This drops the blob at column 8 by hand. Compaction turns its label to 0 and moves the one at
  // column 6 from 2 to 1, while the earlier -1 labels stay.
  set.blobs[0].index = kDroppedBlob;
  compactBlobs(set);
  EXPECT_EQ(labelsOfTopRow(), (std::vector{-1, 1, 0, -1}));
  ASSERT_EQ(labelsToInverseMask(set, mask->luma()), Status::kOk);
  EXPECT_TRUE(maskIs(mask->luma(), [](int x, int) { return setIf(x != 6); }));
  EXPECT_EQ(labelsToMask(set, flatMask(5, 5, 0)->luma()), Status::kBadArgument);
  EXPECT_EQ(filterBlobs(set, {.minSide = 2}), 0);
}

// A blob of 6 pixels, 3 wide and 2 high, then the same turned upright; every limit is inclusive.
TEST(Blobs, KeepsABlobAtEachLimitAndDropsItOneBeyond) {
  struct Case {
    BlobSizeLimits limits;
    bool kept;
  };
  // minSide is held against the shorter side and maxSide against the longer: 2 and 3 here,
  // whichever way the blob is turned.
  const Case cases[] = {
      {{.maxArea = 6}, true}, {{.maxArea = 5}, false}, {{.minArea = 6}, true}, {{.minArea = 7}, false},
      {{.maxSide = 3}, true}, {{.maxSide = 2}, false}, {{.minSide = 2}, true}, {{.minSide = 3}, false},
  };
  for (const TestImage& mask : {drawnMask({"....", ".###", ".###"}), drawnMask({"...", ".##", ".##", ".##"})}) {
    for (const Case& c : cases) {
      BlobSet set = labelled(mask);
      EXPECT_EQ(filterBlobs(set, c.limits), c.kept ? 1 : 0)
          << mask->width << " wide, limits " << c.limits.minArea << " " << c.limits.maxArea << " " << c.limits.minSide
          << " " << c.limits.maxSide;
    }
  }
}

TEST(Blobs, FillsHolesButNotOpenings) {
  const TestImage mask = drawnMask({"####.#..#", "#..#.#..#", "#..#.#..#", "####.####"});
  const BlobSet set = labelled(mask);
  // A hole is enclosed along both its row and its column; the shape on the right is open at the
  // top, so its columns do not close.
  ASSERT_EQ(fillBlobHoles(&set, mask->luma()), Status::kOk);
  EXPECT_TRUE(imagesMatch(*mask, *drawnMask({"####.#..#", "####.#..#", "####.#..#", "####.####"})));
  EXPECT_EQ(fillBlobHoles(nullptr, mask->luma()), Status::kBadArgument);
}

// Pixels enclosed along the row become 64, then those enclosed along the column get 64 added, wrapping, and at last
// every pixel of the box is set at 128 or more and cleared below.
TEST(Blobs, ClosesPixelsOfAnyValueByTheSumOfTheirMarks) {
  const std::vector<std::string> picture = {
      "########",
      "#abcdefg",  // enclosed along the columns only
      "########",
      "#hi....#",  // along the row only
      "#jk.....",  // neither way
  };
  // For example, d goes from 191 to 255 and is set, e goes from 192 to 256, wraps to 0 and is
  // cleared, and h and i are replaced by 64, get nothing added and stay below 128.
  const std::map<char, std::pair<int, int>> valueAndResult = {
      {'a', {0, 0}},   {'b', {63, 0}},    {'c', {64, 255}}, {'d', {191, 255}}, {'e', {192, 0}},
      {'f', {254, 0}}, {'g', {128, 255}}, {'h', {100, 0}},  {'i', {200, 0}},   {'j', {200, 255}},
      {'k', {127, 0}}, {'.', {0, 0}},     {'#', {255, 255}}};
  const auto pixel = [&](int x, int y) { return valueAndResult.at(picture[y][x]); };
  const TestImage mask = makeMask(8, 5, [&](int x, int y) { return pixel(x, y).first; });
  const BlobSet set = labelled(mask);
  ASSERT_EQ(fillBlobHoles(&set, mask->luma()), Status::kOk);
  EXPECT_TRUE(maskIs(mask->luma(), [&](int x, int y) { return pixel(x, y).second; }));
}

TEST(Blobs, AFailedLabellingLeavesNoBlobs) {
  const TestImage mask = randomMask(90, 20, 1, {0, 255});
  EXPECT_GT(failEachAllocation([&](const AllocationFault& fault) {
              BlobSet set = createBlobSet(kHeap, kUnlimited);
              const Status status = labelBlobs(set, mask->luma(), Connectivity::kFour, 255);
              ASSERT_EQ(failed(status), fault.struck());
              if (!fault.struck()) return;
              EXPECT_LT(filterBlobs(set, {}), 0);
              // The set can still be written out after the failure: the 9s must all be overwritten
              // with 0.
              const TestImage out = flatMask(90, 20, 9);
              EXPECT_EQ(labelsToMask(set, out->luma()), Status::kOk);
              EXPECT_EQ(countOf(out->luma(), 0), 90 * 20);
            }),
            3);
}

TEST(GrowFromSeeds, ReachesWhatRepeatedSweepsReach) {
  const ImageRect rect{2, 1, 43, 28};
  for (uint32_t seed = 0; seed < 6; ++seed) {
    // 127 can be grown into, 255 is a seed, and 0 and 128 are neither, so 128 checks that the
    // value is matched exactly.
    const TestImage mask = randomMask(45, 30, seed, {0, 128, 255, 127, 127, 127, 127, 127, 127, 127, 127, 127});
    const TestImage guide = randomMask(45, 30, seed + 9, {0, 2, 4, 7});
    const TestImage expected = mask.clone();
    // A seed outside the rectangle does not spread into it. The guide is compared between
    // neighbours, not with the seed, so growth can climb from 0 over 2 to 4 but not step from 4 to
    // 7.
    const auto spreads = [&](int x, int y, int u, int v) {
      return rect.contains(u, v) && expected->luma().at(u, v) == 255 &&
             std::abs(guide->luma().at(u, v) - guide->luma().at(x, y)) <= 2;
    };
    // exchange() reads the flag and clears it for the coming sweep. Pixels only go from 127 to
    // 255, so the sweeps end, and their order does not affect the result.
    for (bool changed = true; std::exchange(changed, false);) {
      for (int y = rect.top; y < rect.bottom; ++y) {
        for (int x = rect.left; x < rect.right; ++x) {
          if (expected->luma().at(x, y) != 127) continue;
          if (spreads(x, y, x - 1, y) || spreads(x, y, x + 1, y) || spreads(x, y, x, y - 1) ||
              spreads(x, y, x, y + 1)) {
            expected->luma().at(x, y) = 255;
            changed = true;
          }
        }
      }
    }
    growFromSeeds(kHeap, mask->luma(), guide->luma(), 2, &rect);
    EXPECT_TRUE(imagesMatch(*mask, *expected));
  }
}

TEST(GrowFromSeeds, CountsPixelsGrownAheadOfTheScanTwice) {
  const TestImage mask = makeMask(6, 1, [](int x, int) { return x == 2 ? 255 : 127; });
  // One seed, five pixels grown from it, and columns 3, 4 and 5 again, because the scan from the
  // left reaches them after they have become 255.
  EXPECT_EQ(growFromSeeds(kHeap, mask->luma(), flatMask(6, 1, 0)->luma(), 0), 1 + 5 + 3);
}

TEST(BlobLimits, CapsRegionsByTheirDisagreement) {
  struct Case {
    int leftColumns;  // of the half-size mask; the right region has the columns from 21 on
    int disagreeingRows;
    int leftCap, rightCap, regions;
  };
  // The left region has 10 rows, so 4 disagreeing rows are a share of 0.4, within 0.45; 5 rows
  // give 0.5 and 90, raised to 100; 8 rows give 144. With 19 columns it holds 190 of 280 pixels,
  // more than two thirds, and the right region takes its cap.
  for (const Case& c :
       {Case{10, 4, 255, 255, 0}, Case{10, 5, 100, 255, 1}, Case{10, 8, 144, 255, 1}, Case{19, 8, 144, 144, 1}}) {
    const auto regionOf = [&](int x) { return x / 2 < c.leftColumns ? 1 : x / 2 >= 21 ? 2 : 0; };
    const TestImage mask = makeMask(60, 20, [&](int x, int) { return setIf(regionOf(x) != 0); });
    // Detail of 110 and 145 still agrees; 109 and 146 are the first values on either side that do
    // not.
    const TestImage detail = makeMask(30, 10, [&](int x, int y) {
      return x < 20 && y < c.disagreeingRows ? (x % 2 == 0 ? 109 : 146) : (x % 2 == 0 ? 110 : 145);
    });
    int regions = -1;
    ASSERT_EQ(checkBlobLimits(kHeap, mask->luma(), detail->luma(), 0.45f, &regions), Status::kOk);
    EXPECT_EQ(regions, c.regions);
    EXPECT_TRUE(maskIs(mask->luma(),
                       [&](int x, int y) {
                         return regionOf(x) == 0 ? 0 : y >= 18 ? 255 : regionOf(x) == 1 ? c.leftCap : c.rightCap;
                       }))
        << c.leftColumns << " columns, " << c.disagreeingRows << " rows";
  }
}

// Regions drawn on the half-size mask, each differing strongly at its first `disagreeing` pixels, row by row.
struct HalfRegion {
  ImageRect rect;
  int disagreeing = 0;
};

struct LimitScene {
  LimitScene(int halfWidth, int halfHeight, std::vector<HalfRegion> drawn)
      : regions(std::move(drawn)),
        detail(drawDetail(halfWidth, halfHeight)),
        mask(makeMask(2 * halfWidth, 2 * halfHeight,
                      [&](int x, int y) { return setIf(regionAt(x / 2, y / 2) >= 0); })) {}

  TestImage drawDetail(int width, int height) const {
    std::vector<int> order(regions.size(), 0);
    return makeMask(width, height, [&](int x, int y) {
      const int i = regionAt(x, y);
      // The counter relies on makeMask() asking for the pixels row by row, once each; pixels
      // between regions must not advance it.
      return i >= 0 && order[i]++ < regions[i].disagreeing ? 146 : 128;
    });
  }

  int regionAt(int x, int y) const {
    for (size_t i = 0; i < regions.size(); ++i) {
      if (regions[i].rect.contains(x, y)) return static_cast<int>(i);
    }
    return -1;
  }

  // A full-size row takes the caps of half-size row (y + 1) / 2, and the last two rows keep theirs.
  testing::AssertionResult cappedTo(const std::function<int(int region)>& capOf) const {
    return maskIs(mask->luma(), [&](int x, int y) {
      if (regionAt(x / 2, y / 2) < 0) return 0;
      // For a region in half-size rows 0 to 3, full-size row 7 looks at row 4, finds no region and
      // stays 255.
      const int source = regionAt(x / 2, (y + 1) / 2);
      return y < mask->height - 2 && source >= 0 ? capOf(source) : 255;
    });
  }

  // Has to stay the first member: drawDetail() and regionAt() read it while detail and mask are
  // being initialised.
  std::vector<HalfRegion> regions;
  TestImage detail, mask;
};

TEST(BlobLimits, DecidesOnBothSidesOfEachThreshold) {
  struct Case {
    float share;
    std::vector<HalfRegion> regions;
    std::vector<int> caps;
    int disagreeingRegions;
  };
  const auto columns = [](int left, int right, int disagreeing) {
    return HalfRegion{{left, 0, right, 10}, disagreeing};
  };
  // 200 of 300 pixels is exactly two thirds and does not spread the cap, while 210 of 310 does.
  // With caps of 180 and 101 the third region gets 140, their plain mean, not one weighted by
  // area.
  const Case cases[] = {
      // A region of 100 pixels is capped when more than its share differ; the cap is 180 times the share, at least 100.
      {0.45f, {columns(0, 10, 45)}, {255}, 0},
      {0.45f, {columns(0, 10, 46)}, {100}, 1},
      {0.43f, {columns(0, 10, 43)}, {255}, 0},
      {0.43f, {columns(0, 10, 44)}, {100}, 1},
      {0.45f, {columns(0, 10, 57)}, {102}, 1},
      {0.45f, {columns(0, 10, 80)}, {144}, 1},
      // The others take the mean cap only when the capped regions hold more than two thirds of the area.
      {0.45f, {columns(0, 20, 200), columns(21, 31, 0)}, {180, 255}, 1},
      {0.45f, {columns(0, 21, 210), columns(22, 32, 0)}, {180, 180}, 1},
      {0.45f, {columns(0, 11, 110), columns(12, 32, 113), columns(33, 45, 0)}, {180, 101, 140}, 2},
      // Regions that touch at a corner are one.
      {0.45f, {{{0, 0, 10, 5}, 50}, {{10, 5, 20, 10}, 0}}, {100, 100}, 1},
      // A region that ends above the last row leaves the full-size row below its last one alone.
      {0.45f, {{{0, 0, 10, 4}, 40}}, {180}, 1},
  };
  for (const Case& c : cases) {
    LimitScene scene(46, 10, c.regions);
    int regions = -1;
    ASSERT_EQ(checkBlobLimits(kHeap, scene.mask->luma(), scene.detail->luma(), c.share, &regions), Status::kOk);
    EXPECT_EQ(regions, c.disagreeingRegions);
    EXPECT_TRUE(scene.cappedTo([&](int region) { return c.caps[region]; }))
        << c.regions.size() << " regions, first " << c.regions[0].disagreeing;
  }
}

// The labels hold 999 regions; the one met last, on the left, is not capped.
TEST(BlobLimits, CapsAsManyRegionsAsTheLabelsHold) {
  std::vector<HalfRegion> regions;
  // A thousand regions, kept apart by empty columns and differing throughout, so a labelled one
  // gets 180 * 1.
  for (int x = 0; x < 2000; x += 2) regions.push_back({{x, 0, x + 1, 3}, 3});
  LimitScene scene(2000, 3, regions);
  ASSERT_EQ(checkBlobLimits(kHeap, scene.mask->luma(), scene.detail->luma(), 0.45f), Status::kOk);
  EXPECT_TRUE(scene.cappedTo([](int region) { return region == 0 ? 255 : 180; }));
}

TEST(BlobLimits, CapsTheLastColumnOfAnOddWidth) {
  const TestImage mask = flatMask(9, 7, 255);
  ASSERT_EQ(checkBlobLimits(kHeap, mask->luma(), flatMask(4, 3, 0)->luma(), 0.45f), Status::kOk);
  // The half-size detail covers 8 by 6 pixels. The odd column 8 is capped too, while rows 4 and 5,
  // the last two of those six, and the odd row 6 keep 255.
  EXPECT_TRUE(maskIs(mask->luma(), [](int, int y) { return y < 4 ? 180 : 255; }));
  EXPECT_TRUE(mask.paddingIntact());
}

}  // namespace
}  // namespace zelvorin::fusion
