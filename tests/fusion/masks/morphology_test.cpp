/*
 * Checks distance maps, erosion, dilation, feathering, neighbour votes and thresholds against
 * results recomputed the slow way. Specks keeps a picture together with the coordinates of its odd
 * pixels; becomes runs an operation on a clone and compares it with a formula over the distances,
 * so one picture serves many operations. The vote test instead replays the rule pixel by pixel on
 * a second copy, because the order of the writes affects the outcome.
 */
#include "fusion/masks/morphology.h"

#include "fusion/masks/plane_ops.h"
#include "tests/fusion/masks/test_masks.h"

namespace zelvorin::fusion {
namespace {

using namespace test;

// A few pixels of `speck` on `background`.
struct Specks {
  Specks(int width, int height, int count, int speck, int background) : image(flatMask(width, height, background)) {
    // Seeding by width puts the holes and dots of one shape at the same points. A point may be
    // drawn twice, which changes no distance.
    std::mt19937 random(width);
    for (int i = 0; i < count; ++i) {
      points.emplace_back(random() % width, random() % height);
      image->luma().at(points.back().first, points.back().second) = static_cast<uint8_t>(speck);
    }
  }

  // City-block distance to the nearest speck, capped at 254, which is also the answer when there
  // are none.
  int distance(int x, int y) const {
    int nearest = 254;
    for (const auto& [u, v] : points) nearest = std::min(nearest, std::abs(u - x) + std::abs(v - y));
    return nearest;
  }
  // Also treats the pixels just outside the picture as specks, so columns 0 and width - 1 both lie
  // at most 1 away.
  int distanceOrEdge(int x, int y) const {
    return std::min({distance(x, y), x + 1, y + 1, image->width - x, image->height - y});
  }

  template <typename Operation>
  testing::AssertionResult becomes(Operation operation, const std::function<int(int, int)>& expected) const {
    const TestImage copy = image.clone();
    operation(copy->luma());
    return copy.paddingIntact() ? maskIs(copy->luma(), expected) : testing::AssertionFailure() << "padding written";
  }

  TestImage image;
  std::vector<std::pair<int, int>> points;
};

struct Shape {
  int width, height, specks;
};
// The widest crosses the chunks in which rows are processed, and has distances beyond the cap.
constexpr Shape kShapes[] = {{1, 1, 0}, {2, 9, 1}, {33, 21, 12}, {97, 95, 2}, {2100, 3, 6}};

TEST(Morphology, MatchesBruteForceDistances) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.width);
    const Specks holes(shape.width, shape.height, shape.specks, 0, 3);
    // The background of 254 shows that a value just short of 255 does not count as a dot.
    const Specks dots(shape.width, shape.height, shape.specks, 255, 254);
    EXPECT_TRUE(holes.becomes(distanceToZero, [&](int x, int y) { return holes.distanceOrEdge(x, y); }));
    EXPECT_TRUE(dots.becomes(distanceToFull, [&](int x, int y) { return dots.distance(x, y); }));
    for (int radius : {0, 1, 2, 7, 8, 300}) {
      SCOPED_TRACE(radius);
      // Radii beyond 250 act as 250. That stays below the cap of 254, so a picture without specks
      // is not taken to lie within reach of one.
      const int reach = std::min(radius, 250);
      EXPECT_TRUE(holes.becomes([=](Mask mask) { maskErode(mask, radius); },
                                [&](int x, int y) { return setIf(holes.distanceOrEdge(x, y) > reach); }));
      EXPECT_TRUE(dots.becomes([=](Mask mask) { maskDilate(mask, radius); },
                               [&](int x, int y) { return setIf(dots.distance(x, y) <= reach); }));
      EXPECT_TRUE(dots.becomes([=](Mask mask) { markDilationRing(mask, radius); },
                               [&](int x, int y) {
                                 const int distance = dots.distance(x, y);
                                 return distance == 0 ? 255 : distance <= reach ? 127 : 0;
                               }));
    }
  }
}

TEST(Feather, RampsWithTheBruteForceDistance) {
  for (const Shape& shape : kShapes) {
    const Specks holes(shape.width, shape.height, shape.specks, 0, 77);
    const Specks dots(shape.width, shape.height, shape.specks, 77, 0);
    for (int maxDistance : {1, 4, 40}) {
      SCOPED_TRACE(testing::Message() << shape.width << " wide, distance " << maxDistance);
      const int full = maxDistance + 1;
      // Rounds to nearest: with maxDistance 4, full is 5 and levels 1, 2 and 5 give 51, 102 and
      // 255; with maxDistance 1, level 1 gives 128.
      const auto ramp = [=](int level) { return (255 * std::clamp(level, 0, full) + full / 2) / full; };
      const auto feather = [=](FeatherSide side) {
        return [=](Mask mask) {
          Worker thread;
          startMaskThread({mask, mask, maxDistance, side}, thread);
          // The join must come before the lambda returns, since becomes reads the mask right after
          // it.
          joinMaskThread(thread);
        };
      };
      EXPECT_TRUE(
          holes.becomes(feather(FeatherSide::kInside), [&](int x, int y) { return ramp(holes.distanceOrEdge(x, y)); }));
      EXPECT_TRUE(
          dots.becomes(feather(FeatherSide::kOutside), [&](int x, int y) { return ramp(full - dots.distance(x, y)); }));
    }
  }
}

TEST(Feather, KeepsToItsEvenRectangleAndRefusesBadArguments) {
  // The refused calls must leave these 1s as they are; the last check would show a change outside
  // the rectangle.
  const TestImage mask = flatMask(20, 20, 1);
  EXPECT_FALSE(featherMask(mask->luma(), 0));
  EXPECT_FALSE(featherMask(mask->luma(), 254));
  EXPECT_TRUE(featherMask(flatMask(20, 20, 1)->luma(), 253));
  EXPECT_EQ(featherMaskOutside(flatMask(20, 20, 1)->luma(), 127), Status::kOk);
  EXPECT_EQ(featherMaskOutside(mask->luma(), 128), Status::kBadArgument);
  EXPECT_EQ(buildFeatherMask(flatMask(20, 21, 0)->luma(), mask->luma(), 4, FeatherSide::kInside), Status::kBadArgument);
  // The edges are rounded down to even, giving 2, 4, 16, 18. The pixel at 2, 4 then has depth 1
  // and value 51, and depth 5 or more gives 255.
  const ImageRect rect{3, 5, 17, 19};
  EXPECT_TRUE(featherMask(mask->luma(), 4, &rect));
  EXPECT_TRUE(maskIs(mask->luma(), [](int x, int y) {
    const int depth = std::min({x - 1, y - 3, 16 - x, 18 - y, 5});
    return depth > 0 ? 51 * depth : 1;
  }));
}

TEST(PlaneOps, RingVotesSeeTheirOwnEarlierChanges) {
  struct Case {
    std::function<void(Mask, int radius)> operation;
    bool prunes;
    int maxValue, minCount, newValue;
  };
  const Case cases[] = {{markEnclosedPixels, false, 0, 8, 128},
                        {[](Mask mask, int r) { growByRingVotes(mask, r, 0, 7); }, false, 0, 7, 255},
                        {[](Mask mask, int r) { growByRingVotes(mask, r, 10, 5); }, false, 10, 5, 255},
                        {[](Mask mask, int r) { pruneByRingVotes(mask, r, 200, 6); }, true, 200, 6, 0}};
  for (const Case& c : cases) {
    for (int r : {1, 2}) {
      // The values straddle the limits: 1 votes for pruning and 2 does not, 11 is just over the
      // growth limit of 10, and 255 is over the pruning limit of 200.
      const TestImage mask = randomMask(1100, 9, r, {0, 0, 1, 2, 11, 255});
      const TestImage expected = mask.clone();
      const Mask plane = expected->luma();
      for (int y = r; y < plane.height - r; ++y) {
        for (int x = r; x < plane.width - r; ++x) {
          int votes = 0;
          for (int i : {0, 1, 2, 3, 5, 6, 7, 8}) {
            const int neighbour = plane.at(x + (i % 3 - 1) * r, y + (i / 3 - 1) * r);
            votes += c.prunes ? neighbour < 2 : neighbour != 0;
          }
          // Written in place, so the pixels visited later count the new value in their votes. The
          // outer r pixels are not visited and keep theirs.
          if (plane.at(x, y) <= c.maxValue && votes >= c.minCount) plane.at(x, y) = static_cast<uint8_t>(c.newValue);
        }
      }
      c.operation(mask->luma(), r);
      EXPECT_TRUE(imagesMatch(*mask, *expected)) << c.minCount << " votes at " << r;
    }
  }
}

TEST(PlaneOps, ThresholdsInsideTheRectangle) {
  const TestImage levels = makeMask(256, 3, [](int x, int) { return x; });
  const ImageRect first{0, 0, 256, 1};
  const ImageRect second{0, 1, 256, 2};
  boundedPlaneOp(levels->luma(), 9, Bound::kAtLeast, &first);
  // The second row sets 1 to 9 but leaves 0 clear, and the third row, outside both rectangles,
  // keeps its levels.
  boundedPlaneOp(levels->luma(), 9, Bound::kAtMost, &second);
  EXPECT_TRUE(maskIs(levels->luma(), [](int x, int y) {
    return y == 0 ? setIf(x >= 9) : y == 1 ? setIf(x >= 1 && x <= 9) : x;
  }));
}

}  // namespace
}  // namespace zelvorin::fusion
