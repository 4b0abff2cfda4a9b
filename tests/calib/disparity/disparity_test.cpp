/*
 * Runs estimateDisparity on stereo pairs with known shifts and checks the levels it writes. Pair
 * owns the images and maps that its job points into, so repainting them between runs is enough to
 * present a new frame. perFrameLevels rebuilds the result from the separate stages for an exact
 * comparison, while the other tests check a tolerance, a status or whether a filled plane was left
 * untouched. A job with a history runs in the temporal mode, which keeps state from one call to
 * the next.
 */
#include "calib/disparity/disparity.h"

#include <vector>

#include "calib/disparity/bilateral_solver.h"
#include "calib/disparity/census.h"
#include "calib/disparity/cross_aggregation.h"
#include "calib/disparity/median_filter.h"
#include "calib/disparity/regions.h"
#include "calib/disparity/semi_global.h"
#include "calib/disparity/stereo_input.h"
#include "calib/rectify/remap.h"

#include "tests/support/faults.h"
#include "tests/support/images.h"

namespace zelvorin::calib {
namespace {

constexpr int kMinDisparity = -12;
constexpr int kMaxDisparity = 19;
// Disparities -12 to 19 make 32 steps, and 256 / 32 is 8 levels each. disparityAt relies on this,
// so it holds only while a job keeps that range.
constexpr int kLevelsPerPixel = 8;

// A pair that is already rectified, and the job that matches it.
struct Pair {
  Pair(int width, int height, int divisor = 3, int orientation = 0)
      : first(width, height), second(width, height), color(3 * width, height), levels(width, height) {
    for (int i = 0; i < width * height; ++i) {
      columns.push_back(static_cast<float>(i % width));
      rows.push_back(static_cast<float>(i / width));
    }
    // The pointers are taken after the vectors are filled, because push_back may move their
    // storage. They point into this Pair, so the job in a copy would still refer to the original.
    job.first = {first.get(), columns.data(), rows.data()};
    job.second = {second.get(), columns.data(), rows.data()};
    job.color = color->plane[0];
    job.search = {divisor, divisor, kMinDisparity, kMaxDisparity, orientation};
    job.levels = levels.fill(1)->luma();
  }

  // Paints a textured surface of one colour at one disparity.
  void paint(const ImageRect& rect, int disparity, uint8_t shade) {
    const test::TestImage texture = test::randomImage(rect.width(), rect.height(), shade);
    // One axis takes the whole disparity and the other gets 0. At disparity 7 along the rows, the
    // pixel at (40, 50) of the first image is copied to (33, 50) in the second.
    const int dx = job.search.alongColumns() ? 0 : disparity;
    const int dy = disparity - dx;
    copyPlane(texture->luma(), first->luma().crop(rect));
    fillPlane(color->luma().crop({3 * rect.left, rect.top, 3 * rect.right, rect.bottom}), shade);
    for (int y = rect.top; y < rect.bottom; ++y) {
      for (int x = rect.left; x < rect.right; ++x) {
        // Pixels shifted out of the second image are dropped. Each call overwrites what lies
        // there, so the background has to be painted before the surfaces in front of it.
        if (second->bounds().contains(x - dx, y - dy)) second->luma().at(x - dx, y - dy) = first->luma().at(x, y);
      }
    }
  }

  // Orientations 2 and 3 store inverted levels. Disparity 7 is level 152 in orientations 0 and 1,
  // as -12 + 152 / 8 = 7, and level 103 in the other two.
  double disparityAt(int x, int y) const {
    const int level = levels->luma().at(x, y);
    return kMinDisparity + static_cast<double>(job.search.orientation < 2 ? level : 255 - level) / kLevelsPerPixel;
  }

  test::TestImage first, second, color, levels;
  std::vector<float> columns, rows;
  DisparityJob job;
};

TEST(Disparity, FindsASquareBeforeItsBackgroundInEveryOrientation) {
  const OwnedTaskPool pool(TaskPool_Create(kHeap, 4));
  constexpr ImageRect kSquare = {36, 30, 81, 72};  // whole cells of the grid
  for (const int orientation : {0, 1, 2, 3}) {
    Pair pair(113, 101, 3, orientation);
    pair.paint(pair.first->bounds(), -1, 50);
    pair.paint(kSquare, 7, 200);
    ASSERT_EQ(estimateDisparity(pair.job), DisparityStatus::kOk);
    // The run with the pool writes over the same levels, so the result without it is cloned first.
    // Sharing out the work must not change a single byte.
    const test::TestImage alone = pair.levels.clone();
    pair.job.pool = pool.get();
    ASSERT_EQ(estimateDisparity(pair.job), DisparityStatus::kOk);
    EXPECT_TRUE(test::imagesMatch(*pair.levels, *alone));

    int wrong = 0;
    for (int y = 0; y < 101; ++y) {
      for (int x = 0; x < 113; ++x) wrong += std::abs(pair.disparityAt(x, y) - (kSquare.contains(x, y) ? 7 : -1)) > 2;
    }
    EXPECT_EQ(wrong, 4) << orientation;  // the last median rounds off the corners
    EXPECT_NEAR(pair.disparityAt(100, 90), -1, 0.25) << orientation;
  }
}

// The per-frame driver written out from its stages: sub-pixel levels on the grid, inverted while they are upsampled and
// solved at full size, then filtered and, for the first two orientations, inverted back. It calls the same stages in
// the same order, so it checks only what lies between them: the level step of 256 / count with the rounding of the
// sub-pixel code, the cells that the unmatched last rows and columns take, the solver's weights, and the inversions.
// The stages themselves are checked on their own, in the matching and filter tests.
std::vector<uint8_t> perFrameLevels(const DisparityJob& job) {
  const DisparitySearch& search = job.search;
  const int width = job.levels.width, height = job.levels.height, divisor = search.rowDivisor;
  // 110 x 97 pixels with divisor 3 give 36 x 32 cells; columns 108 and 109 and row 96 belong to no
  // cell.
  const int gridWidth = width / divisor, gridHeight = height / divisor, cells = gridWidth * gridHeight;
  const int count = search.count(), step = 256 / count;

  std::vector<uint8_t> grayA(width * height), grayB(width * height), smallGray(cells), guide(3 * cells);
  CensusCodes censusA, censusB;
  EXPECT_EQ(censusA.allocate(width, height), Status::kOk);
  EXPECT_EQ(censusB.allocate(width, height), Status::kOk);
  const auto encode = [&](const DisparityView& view, std::vector<uint8_t>& gray, CensusCodes& codes) {
    remapBoxBands(*view.image, {gray.data(), width, height}, {{view.mapX, width, height}, {view.mapY, width, height}},
                  nullptr);
    censusTransformBands({gray.data(), width, height}, codes, nullptr);
  };
  encode(job.first, grayA, censusA);
  encode(job.second, grayB, censusB);
  downscaleByFactor(grayA.data(), smallGray.data(), width, height, divisor, 1);
  const PlanarImage color = {ZQ_COLOR_FMT_YUV24, width, height, {const_cast<uint8_t*>(job.color)}};
  PlanarImage smallColor = {0, gridWidth, gridHeight, {guide.data()}};
  EXPECT_EQ(prepareStereoImage(kHeap, color, smallColor, divisor), Status::kOk);

  CostVolume volume;
  EXPECT_EQ(volume.allocate(gridWidth, gridHeight, count), Status::kOk);
  censusCostBands(search, censusA, censusB, volume, false, nullptr);
  EXPECT_EQ(crossAggregate(kHeap, search, volume, guide.data(), 501, nullptr), Status::kOk);
  std::vector<uint8_t> winner(cells), subpixel(cells), confidence(cells), disparity(cells);
  const auto grid = [&](std::vector<uint8_t>& plane) { return Plane<uint8_t>(plane.data(), gridWidth, gridHeight); };
  (void)sgmAggregate(kHeap, volume, grid(smallGray), {grid(winner), grid(subpixel), grid(confidence)}, nullptr);

  for (int i = 0; i < cells; ++i) {
    // Code 128 means no offset, and a greater code lowers the level. With step 64, winner 2 and
    // code 192, (64 * 64 + 128) >> 8 is 16, so 128 becomes 112. Winner 0 with a high code would go
    // below 0, hence the lower bound.
    disparity[i] = static_cast<uint8_t>(std::max(0, step * winner[i] - (((subpixel[i] - 128) * step + 128) >> 8)));
  }
  EXPECT_EQ(medianFilter8u(kHeap, grid(disparity), 3, nullptr), Status::kOk);
  // The winners are smoothed only now, since the levels above need the raw ones; the region fill
  // takes them as its index plane.
  EXPECT_EQ(medianFilter8u(kHeap, grid(winner), 3, nullptr), Status::kOk);
  EXPECT_EQ(fillFlaggedRegions(kHeap, grid(smallGray), grid(disparity), grid(winner), count, {}), Status::kOk);

  std::vector<uint8_t> levels(width * height);
  std::vector<float> weights(width * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Pixels past the last whole cell borrow the level of the nearest one: column 109 / 3 is 36,
      // held to 35.
      const int cell = std::min(y / divisor, gridHeight - 1) * gridWidth + std::min(x / divisor, gridWidth - 1);
      const bool matched = y < gridHeight * divisor && x < gridWidth * divisor;
      levels[y * width + x] = static_cast<uint8_t>(255 - disparity[cell]);
      // An unmatched pixel counts as confidence 0 but still weighs 16 / 256 = 0.0625, so its
      // borrowed level has a weak pull. From confidence 228 on, the cap of 0.95 applies, as 244 /
      // 256 exceeds it.
      weights[y * width + x] =
          std::min(static_cast<float>((matched ? confidence[cell] : 0) + 16) * (1.0f / 256), 0.95f);
    }
  }
  const Plane<uint8_t> full(levels.data(), width, height);
  EXPECT_EQ(bilateralGridSolve(kHeap, {job.color, 3 * width, height}, full, {weights.data(), width, height}),
            Status::kOk);
  EXPECT_EQ(medianFilter8u(kHeap, full, 3, nullptr), Status::kOk);
  if (search.orientation < 2) {
    for (uint8_t& level : levels) level = static_cast<uint8_t>(255 - level);
  }
  return levels;
}

// Neither side is a whole number of cells, so the last rows and columns are matched nowhere. A smooth texture moved by
// a fraction of a pixel spreads the sub-pixel codes; with four disparities a level step is 64, and the rounding of the
// code then decides a level for every fourth code; with five it is 51, which leaves a remainder.
TEST(Disparity, PerFrameModeMatchesItsStagesRunInTurn) {
  const struct {
    int orientation, minDisparity, maxDisparity;
    double shift;  // 0: three flat surfaces of noise at whole disparities
  } cases[] = {{0, -12, 19, 0},   {1, -12, 19, 0},    {2, -12, 19, 0},   {3, -12, 19, 0},
               {0, -12, 19, 5.3}, {1, -12, 19, -4.6}, {3, -12, 19, 7.7}, {0, -2, 1, 0.6},
               {1, -2, 1, -1.3},  {3, -2, 1, 0.45},   {2, -2, 2, 1.7}};
  for (const auto& c : cases) {
    Pair pair(110, 97, 3, c.orientation);
    pair.job.search.minDisparity = c.minDisparity;
    pair.job.search.maxDisparity = c.maxDisparity;
    if (c.shift == 0) {
      pair.paint(pair.first->bounds(), -1, 50);
      pair.paint({30, 24, 80, 70}, 7, 200);
      pair.paint({60, 50, 103, 95}, 3, 120);
    } else {
      const test::WaveTexture texture;
      texture.render(pair.first->luma());
      const bool alongColumns = pair.job.search.alongColumns();
      texture.render(pair.second->luma(), alongColumns ? 0 : -c.shift, alongColumns ? -c.shift : 0);
      pair.color.fillRandom(2);
    }
    ASSERT_EQ(estimateDisparity(pair.job), DisparityStatus::kOk);
    const std::vector<uint8_t> expected = perFrameLevels(pair.job);
    EXPECT_EQ(std::vector(pair.levels->plane[0], pair.levels->plane[0] + 110 * 97), expected)
        << c.orientation << ", " << c.shift;
  }
}

TEST(Disparity, DegenerateSizesAndRanges) {
  // With divisor 3, 8 x 4 pixels leave 2 x 1 cells and 4 x 17 leave 1 x 5, while 20 x 2 leave no
  // row of cells and are rejected. Ranges of 120, 256 and 1 disparities pass; 0 and 257 do not.
  const struct {
    int width, height, minDisparity, maxDisparity;
    DisparityStatus status;
  } cases[] = {
      {8, 4, -500, -381, DisparityStatus::kOk},     {4, 17, 0, 255, DisparityStatus::kOk},
      {20, 20, 5, 5, DisparityStatus::kOk},         {20, 20, 5, 4, DisparityStatus::kRejected},
      {20, 20, 0, 256, DisparityStatus::kRejected}, {20, 2, 0, 30, DisparityStatus::kRejected},
  };
  for (const auto& c : cases) {
    for (const int orientation : {0, 1}) {
      Pair pair(c.width, c.height, 3, orientation);
      pair.paint(pair.first->bounds(), 0, 90);
      pair.job.search = {3, 3, c.minDisparity, c.maxDisparity, orientation};
      EXPECT_EQ(estimateDisparity(pair.job), c.status) << c.maxDisparity;
      // Pair fills the levels with 1, so a 1 here shows that a rejected job wrote nothing to the
      // first pixel.
      EXPECT_TRUE(!failed(c.status) || pair.levels->plane[0][0] == 1);
    }
  }
}

TEST(Disparity, TemporalModeRematchesEverySixthSettledFrame) {
  Pair pair(64, 48, 2);
  DisparityHistory history;
  pair.job.history = &history;
  const auto run = [&](int disparity) {
    pair.paint(pair.first->bounds(), disparity, 90);
    EXPECT_EQ(estimateDisparity(pair.job), DisparityStatus::kOk);
    return pair.disparityAt(32, 24);
  };
  EXPECT_NEAR(run(0), 0, 0.5);
  EXPECT_EQ(history.frameCounter, 0);
  pair.job.estimatePending = false;
  // The first of these frames still shows 0, so it reads 0 whether it is matched again or not. The
  // next five show 8 but must read 0, which proves that the earlier result is kept.
  for (int frame = 0; frame < 6; ++frame) EXPECT_NEAR(run(frame == 0 ? 0 : 8), 0, 0.5) << frame;
  // This frame is matched again and blended with the past: 0.7 * 0 + 0.3 * 8 = 2.4, not 8.
  EXPECT_NEAR(run(8), 0.3 * 8, 0.5);
}

TEST(Disparity, TemporalModeRejectsOnlyWhatIsDarkAndUnmatched) {
  // The first case meets all three conditions for rejection; each of the others changes one of
  // them and must pass.
  const struct {
    bool temporal;
    uint8_t shade;
    bool bordersAgree;
    bool rejected;
  } cases[] = {{true, 20, false, true}, {true, 120, false, false}, {true, 20, true, false}, {false, 20, false, false}};
  for (const auto& c : cases) {
    // A blank wall, across which each path carries the disparity of the border it came from.
    Pair pair(200, 200, 2);
    pair.first.fill(c.shade);
    pair.second.fill(c.shade);
    // A factor of 0 puts all four borders at disparity 0. Otherwise they lie at 6, 12, -6 and 0,
    // so paths from different sides disagree on the wall.
    const int apart = c.bordersAgree ? 0 : 1;
    pair.paint({0, 0, 200, 12}, 6 * apart, 1);
    pair.paint({0, 188, 200, 200}, 12 * apart, 2);
    pair.paint({0, 12, 12, 188}, -6 * apart, 3);
    pair.paint({188, 12, 200, 188}, 0, 4);
    pair.color.fillRandom(1);
    DisparityHistory history;
    test::TestImage output(5, 2);
    pair.job.history = c.temporal ? &history : nullptr;
    pair.job.output = output.fill(1)->luma();
    EXPECT_EQ(estimateDisparity(pair.job), c.rejected ? DisparityStatus::kRejected : DisparityStatus::kOk);
    // Rejection writes 0 to the first two bytes of the output and 200 to the other eight; without
    // it the fill of 1 stays.
    const std::vector<uint8_t> marked = {0, 0, 200, 200, 200, 200, 200, 200, 200, 200};
    EXPECT_EQ(std::vector(output->plane[0], output->plane[0] + 10), c.rejected ? marked : std::vector<uint8_t>(10, 1));
  }
}

TEST(Disparity, LackOfMemoryIsReportedOrCostsOnlyPolish) {
  Pair pair(60, 45);
  pair.paint(pair.first->bounds(), 4, 90);
  const int faults = test::failEachAllocation([&](const test::AllocationFault& fault) {
    pair.levels.fill(1);
    const DisparityStatus status = estimateDisparity(pair.job);
    // Failure is allowed only when an allocation was really refused. If the estimate succeeds in
    // spite of that, the centre must still lie within 1 of disparity 4.
    EXPECT_TRUE(fault.struck() || !failed(status));
    if (failed(status)) {
      EXPECT_TRUE(status == DisparityStatus::kOutOfMemory || status == DisparityStatus::kNoConfidencePlane);
    } else {
      EXPECT_NEAR(pair.disparityAt(30, 22), 4, 1);
    }
  });
  EXPECT_GT(faults, 20);
}

}  // namespace
}  // namespace zelvorin::calib
