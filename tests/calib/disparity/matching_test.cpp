// The matching kernels against brute-force versions, written out pixel by pixel.
#include <bit>

#include "calib/disparity/census.h"
#include "calib/disparity/cross_aggregation.h"
#include "calib/disparity/semi_global.h"
#include "tests/support/images.h"

namespace zelvorin::calib {
namespace {

using Costs = std::vector<int>;

Costs costsAt(const CostVolume& volume, int x, int y) { return {volume.at(x, y), volume.at(x, y) + volume.depth()}; }

// The padding is zero, which would win every comparison that wrongly looked at it.
CostVolume randomVolume(int width, int height, int depth, int lowest = 0) {
  // Seeded with the depth, so two calls with the same arguments give equal volumes, which the
  // aggregation test relies on. Costs run from lowest to 150, the most the census formula below
  // can reach: six times 25 differing bits.
  CostVolume volume;
  EXPECT_EQ(volume.allocate(width, height, depth), Status::kOk);
  std::mt19937 random(depth);
  std::fill(volume.at(0, 0), volume.at(0, height), 0);
  for (int i = 0; i < width * height; ++i) {
    std::generate_n(volume.at(i % width, i / width), depth, [&] { return lowest + random() % (151 - lowest); });
  }
  return volume;
}

// The 5 by 5 window reaches two pixels out, yet a border of three gets code 0. The first pixel
// lands in bit 24. The mean is rounded down and equality sets the bit, so a flat patch codes as 25
// ones.
uint32_t referenceCode(Plane<const uint8_t> gray, int position) {
  const int x = position % gray.width;
  const int y = position / gray.width;
  if (x < 3 || y < 3 || x > gray.width - 4 || y > gray.height - 4) return 0;
  int sum = 0;
  for (int i = 0; i < 25; ++i) sum += gray.at(x - 2 + i % 5, y - 2 + i / 5);
  uint32_t code = 0;
  for (int i = 0; i < 25; ++i) code = code << 1 | (gray.at(x - 2 + i % 5, y - 2 + i / 5) >= sum / 25);
  return code;
}

CensusCodes encode(Plane<const uint8_t> gray, TaskPool* pool = nullptr) {
  CensusCodes codes;
  EXPECT_EQ(codes.allocate(gray.width, gray.height), Status::kOk);
  censusTransformBands(gray, codes, pool);
  return codes;
}

TEST(Census, CodesFollowTheDefinition) {
  const OwnedTaskPool pool(TaskPool_Create(kHeap, 4));
  for (const auto& [width, height] : {std::pair{7, 7}, {6, 9}, {2, 1}, {45, 13}, {601, 8}}) {
    const test::TestImage image = test::randomImage(width, height, width, ZQ_COLOR_FMT_GRAY, 3);
    const CensusCodes codes = encode(image->luma(), pool.get());
    for (int i = 0; i < width * height; ++i)
      ASSERT_EQ(codes.at(i), referenceCode(image->luma(), i)) << width << " " << i;
  }
}

TEST(Census, CostsFollowTheDefinition) {
  constexpr int kWidth = 41;
  constexpr int kHeight = 23;
  const test::TestImage first = test::randomImage(kWidth, kHeight, 1);
  const test::TestImage second = test::randomImage(kWidth, kHeight, 2);
  // The widest range reaches beyond both ends of the plane.
  for (const DisparitySearch search :
       {DisparitySearch{3, 3, -4, 4, 0}, {2, 2, -30, 9, 2}, {3, 3, -9, 12, 1}, {2, 2, -128, 127, 0}}) {
    // Random costs beforehand show that the first and last rows are overwritten with zeros, not
    // skipped.
    CostVolume volume = randomVolume(kWidth / search.columnDivisor, kHeight / search.rowDivisor, search.count());
    censusCostBands(search, encode(first->luma()), encode(second->luma()), volume, false, nullptr);
    for (int i = 0; i < volume.width() * volume.height(); ++i) {
      const int row = i / volume.width();
      const int x = i % volume.width() * search.columnDivisor;
      const int y = row * search.rowDivisor;
      const uint32_t code = referenceCode(first->luma(), y * kWidth + x);
      Costs expected;
      for (int d = search.maxDisparity; d >= search.minDisparity; --d) {
        Costs distances;
        for (const int side : {-1, 0, 1}) {
          // The three samples lie across the search direction. Along columns the row is clamped to
          // 3 to 19, where codes exist. Otherwise x - d may run over into another raster row: x =
          // 0 with d = 9 lands in column 32 of the row before. Positions outside the whole plane
          // give code 0, as their remainder is at most 0 or their row too large.
          const int at = search.alongColumns() ? std::clamp(y - d, 3, kHeight - 4) * kWidth + x + side
                                               : (y + side) * kWidth + x - d;
          distances.push_back(std::popcount(code ^ referenceCode(second->luma(), at)));
        }
        std::sort(distances.begin(), distances.end());
        // The nearest of the three counts four times: distances 3, 5 and 9 give 12 + 5 + 9 = 26.
        expected.push_back(row == 0 || row == volume.height() - 1 ? 0 : 4 * distances[0] + distances[1] + distances[2]);
      }
      ASSERT_EQ(costsAt(volume, i % volume.width(), row), expected) << search.count() << " at " << x << ", " << y;
    }
  }
}

TEST(CrossAggregation, AveragesOverTheSupport) {
  const OwnedTaskPool pool(TaskPool_Create(kHeap, 4));
  const struct {
    int width, height, depth, colorSpread, reach, longestArm;
  } cases[] = {{37, 11, 19, 17, 501, 127}, {140, 3, 2, 1, 501, 127}, {3, 140, 2, 13, 501, 127},
               {21, 9, 33, 14, 7, 2},      {5, 5, 3, 1, 0, 0},       {1, 1, 1, 1, 501, 127}};
  for (const auto& c : cases) {
    std::mt19937 random(c.width);
    std::vector<uint8_t> guide(3 * c.width * c.height);
    for (uint8_t& value : guide) value = random() % c.colorSpread;
    // Counts steps until the next pixel leaves the image, differs by more than 12 in a channel, or
    // the longest arm is reached. Colours are compared with the starting pixel: along 0, 10, 16
    // the arm has length 1, though neighbours differ by 10 and 6.
    const auto arm = [&](int x, int y, int dx, int dy) {
      for (int length = 0;; ++length) {
        const int tipX = x + (length + 1) * dx;
        const int tipY = y + (length + 1) * dy;
        if (length == c.longestArm || !ImageRect{0, 0, c.width, c.height}.contains(tipX, tipY)) return length;
        for (int i = 0; i < 3; ++i) {
          if (std::abs(guide[3 * (y * c.width + x) + i] - guide[3 * (tipY * c.width + tipX) + i]) > 12) return length;
        }
      }
    };
    // Equal to volume at first, since both share a seed. The aggregation works in place, so the
    // expected sums need this untouched copy.
    const CostVolume raw = randomVolume(c.width, c.height, c.depth);
    CostVolume volume = randomVolume(c.width, c.height, c.depth);
    ASSERT_EQ(crossAggregate(kHeap, {}, volume, guide.data(), c.reach, pool.get()), Status::kOk);

    for (int i = 0; i < c.width * c.height; ++i) {
      const int x = i % c.width;
      const int y = i / c.width;
      Costs expected(c.depth);
      int support = 0;
      for (int row = y - arm(x, y, 0, -1), bottom = y + arm(x, y, 0, 1); row <= bottom; ++row) {
        for (int column = x - arm(x, row, -1, 0), right = x + arm(x, row, 1, 0); column <= right; ++column, ++support) {
          for (int k = 0; k < c.depth; ++k) expected[k] += raw.at(column, row)[k];
        }
      }
      // The average is a product with a rounded 16-bit reciprocal and must match exactly: a sum of
      // 9 over 3 pixels gives 9 * 21845 >> 16 = 2, not 3.
      for (int& sum : expected) sum = sum * std::lround(65536.0 / support) >> 16;
      ASSERT_EQ(costsAt(volume, x, y), expected) << c.width << " at " << x << ", " << y;
    }
  }
}

// The pixels of a scan, as raster positions, in the order of their visit.
std::vector<int> serpentine(int width, int height, bool columns, bool backwards) {
  // An odd last line is left out. The even count also makes the backward scan the exact reverse of
  // the forward one: three rows of three pixels give 0 1 2 5 4 3 and 3 4 5 2 1 0. A single line
  // gives an empty scan.
  const int lines = (columns ? width : height) / 2 * 2;
  std::vector<int> order;
  for (int turn = 0; turn < lines; ++turn) {
    const int line = backwards ? lines - 1 - turn : turn;
    const int length = columns ? height : width;
    for (int i = 0; i < length; ++i) order.push_back(columns ? i * width + line : line * width + i);
    if (turn % 2 == 1) std::reverse(order.end() - length, order.end());
  }
  return order;
}

std::vector<Costs> referencePathSums(const CostVolume& volume, const uint8_t* guide) {
  const int depth = volume.depth();
  std::vector<Costs> sums(volume.width() * volume.height(), Costs(depth));
  for (int scan = 0; scan < 4; ++scan) {
    std::vector<Costs> path;
    for (int i = 0; i < std::ssize(sums); ++i) path.push_back(costsAt(volume, i % volume.width(), i / volume.width()));
    const std::vector<int> order = serpentine(volume.width(), volume.height(), scan % 2 == 1, scan >= 2);
    for (size_t i = 1; i < order.size(); ++i) {
      Costs& before = path[order[i - 1]];
      const int lowest = *std::min_element(before.begin(), before.end());
      // Done in place, so it also lowers what this pixel adds to the sums. The last pixel of a
      // scan and the lines left out are not lowered.
      for (int& cost : before) cost -= lowest;
      // A jump to any disparity costs 160 between equal guide pixels and less across an edge: a
      // difference of 50 gives 110. The limit of 124 keeps it at 36 or more, the price of a step
      // by one.
      const int jump = 160 - std::min(std::abs(guide[order[i]] - guide[order[i - 1]]), 124);
      for (int k = 0; k < depth; ++k) {
        const int best =
            std::min({before[k], jump, k > 0 ? before[k - 1] + 36 : jump, k + 1 < depth ? before[k + 1] + 36 : jump});
        path[order[i]][k] = std::min(path[order[i]][k] + best, 255);
      }
    }
    for (size_t i = 0; i < sums.size(); ++i) {
      for (int k = 0; k < depth; ++k) sums[i][k] += path[i][k];
    }
  }
  return sums;
}

int referenceConfidence(int cost, int reference) {
  const float ratio = std::abs(cost - reference) / (cost + 0.0001f);
  return ratio > 0.8 ? 255 : static_cast<int>(ratio * 255 / 0.8);
}

TEST(SemiGlobal, WinnersFollowTheFourScans) {
  const OwnedTaskPool pool(TaskPool_Create(kHeap, 4));
  const std::array<int, 4> cases[] = {{9, 7, 21, 0}, {8, 6, 32, 0}, {6, 5, 120, 0}, {5, 4, 9, 145},
                                      {1, 5, 7, 0},  {4, 1, 1, 0},  {1, 1, 256, 0}};
  for (const auto& [width, height, depth, lowestCost] : cases) {
    SCOPED_TRACE(depth);
    const CostVolume volume = randomVolume(width, height, depth, lowestCost);
    const test::TestImage guide = test::randomImage(width, height, 5);
    test::TestImage index(width, height), subpixel(width, height), confidence(width, height),
        plainConfidence(width, height);
    // Without a subpixel plane the confidence compares the winner with the runner-up; with one, as
    // in the second call, it compares the winner with the first sum. Both references are checked
    // below.
    sgmAggregate(kHeap, volume, guide->luma(), {index->luma(), {}, plainConfidence->luma()}, nullptr);
    const int32_t matchCost =
        sgmAggregate(kHeap, volume, guide->luma(), {index->luma(), subpixel->luma(), confidence->luma()}, pool.get());

    int total = 0;
    int i = 0;
    for (const Costs& sums : referencePathSums(volume, guide->plane[0])) {
      const int k = std::min_element(sums.begin(), sums.end()) - sums.begin();
      int code = 128;
      // Near the ends of the range, or at a sum of 0, the code stays at the centre, 128. The
      // divisor is positive because k is the first minimum, so the sum before it is strictly
      // larger. Sums 120, 100, 140 give 128 - 85 = 43.
      if (k >= 2 && k < depth - 2 && sums[k] > 0) {
        code += 256 * (sums[k - 1] - sums[k + 1]) / (sums[k - 1] - 2 * sums[k] + sums[k + 1]);
      }
      // Not always the second smallest sum: one that was the lowest so far when reached is passed
      // over. In 50, 30, 40, 20, 35 the runner-up is 35, because 30 had once been the lowest.
      int runnerUp = sums[0];
      for (int j = 1; j < depth; ++j) {
        if (sums[j] >= *std::min_element(sums.begin(), sums.begin() + j)) runnerUp = std::min(runnerUp, sums[j]);
      }
      ASSERT_EQ(index->plane[0][i], depth - 1 - k) << i;
      ASSERT_EQ(subpixel->plane[0][i], std::clamp(code, 0, 255)) << i;
      ASSERT_EQ(confidence->plane[0][i], referenceConfidence(sums[k], sums[0])) << i;
      ASSERT_EQ(plainConfidence->plane[0][i], referenceConfidence(sums[k], runnerUp)) << i;
      total += sums[k];
      ++i;
    }
    EXPECT_EQ(matchCost, 2 * total / (width * height));
  }
}

}  // namespace
}  // namespace zelvorin::calib
