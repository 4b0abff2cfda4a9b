// The geometry around a face: its crop, the shapes of its landmarks and its seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "facemask/segment/face_crop.h"
#include "facemask/segment/landmarks.h"
#include "facemask/segment/seed.h"
#include "tests/facemask/core/test_image.h"
#include "tests/support/images.h"

namespace zelvorin::facemask {
namespace {

constexpr MaskStatus kOk = MaskStatus::kOk;

TEST(FaceCrop, TheBoxIsLongestOnTheSideOfTheChin) {
  const ImageRect face = {500, 500, 600, 600};
  // Within 15 degrees of an axis the box is straight; from there on it is stretched along the face's axis, by the
  // chord of 103.53 pixels at 15 degrees from an axis.
  const std::pair<int, ImageRect> cases[] = {
      {0, {484, 460, 616, 660}},   {346, {484, 460, 616, 660}}, {90, {460, 484, 660, 616}},
      {180, {484, 440, 616, 640}}, {270, {440, 484, 640, 616}}, {30, {481, 467, 657, 700}},
      {240, {400, 443, 633, 619}}, {14, {484, 460, 616, 660}},  {15, {492, 467, 626, 700}},
      {345, {474, 467, 608, 700}}, {76, {460, 484, 660, 616}},  {75, {467, 492, 700, 626}},
      {104, {460, 484, 660, 616}}, {105, {467, 474, 700, 608}}};
  // An upright box adds 16 columns on both sides, 40 rows above the face and 60 below. The longer
  // margin turns with the roll: to the right at 90, above at 180, to the left at 270. The pairs 14
  // and 15, 75 and 76, 104 and 105, 345 and 346 lie on both sides of a switch between the straight
  // and the stretched box.
  for (const auto& [roll, expected] : cases) {
    ImageRect box;
    ASSERT_EQ(faceCropBox(&face, roll, 1920, 1080, 15, &box), kOk);
    // Along the axis that the chord ends on, the stretch is the side itself give or take the rounding.
    const bool endsAbove = roll == 30 || roll == 15 || roll == 345,
               endsAside = roll == 240 || roll == 75 || roll == 105;
    // At most one side per roll may be off by one; all others must match exactly, so a shift of
    // the whole box still fails.
    EXPECT_NEAR(box.left, expected.left, roll == 240 ? 1 : 0) << roll;
    EXPECT_EQ(box.top, expected.top) << roll;
    EXPECT_NEAR(box.right, expected.right, endsAside && roll != 240 ? 1 : 0) << roll;
    EXPECT_NEAR(box.bottom, expected.bottom, endsAbove ? 1 : 0) << roll;
  }
  // The face nearly fills the image of 100 x 50, so the margins are clipped, and the right and
  // bottom ends stop at 99 and 49, one short of the image's size.
  const ImageRect filling = {2, 2, 98, 48};
  ImageRect box;
  ASSERT_EQ(faceCropBox(&filling, 0, 100, 50, 15, &box), kOk);
  EXPECT_EQ(box, (ImageRect{0, 0, 99, 49}));
}

TEST(FaceCrop, TheScaleKeepsTheFaceBetween45And65Pixels) {
  const struct {
    int size, boxSide, roll, weight;
    float ratio, scale;
  } cases[] = {{130, 200, 0, 0, 1, 2},
               {100, 200, 0, 0, 2, 2},
               {90, 200, 0, 0, 8, 2},
               {30, 60, 0, 0, 8, 1},
               {130, 750, 0, 0, 1, 2.5f},
               {130, 531, 45, 0, 1, 2.5f},
               {650, 900, 0, 10, 1, 9.2f},
               // the box turns with the face from 20 degrees on: 531 (cos 20 + sin 20) = 680.6
               {130, 531, 19, 0, 1, 2},
               {130, 531, 20, 0, 1, 2.265f},
               {130, 531, 340, 0, 1, 2.265f},
               {130, 531, 341, 0, 1, 2}};
  // The rows of size 130 agree with the larger of 130 / 65 and the box side over 300: a side of
  // 750 gives 2.5, while 531 gives only 1.77, so the face's 2 wins. Turned by 20 degrees, 680.6 /
  // 300 = 2.269 lies within the tolerance of the listed 2.265. Rolls 340 and 341 mirror 20 and 19.
  for (const auto& c : cases) {
    const ImageRect box = {0, 0, c.boxSide, c.boxSide};
    float scale = 0;
    ASSERT_EQ(faceCropScale(&box, c.size, c.roll, &scale, c.weight, c.ratio), kOk);
    EXPECT_NEAR(scale, c.scale, 0.005) << c.size << " " << c.boxSide;
  }
}

TEST(FaceCrop, MergingStretchesClipsAndKeepsTheMaximum) {
  uint8_t face[] = {10, 200, 30, 40};
  std::vector<uint8_t> mask(4 * 5, 20);
  // The first box has no width and must change nothing. The second reaches past the mask's 4
  // columns and 5 rows. The face's 10 loses to the 20 already there, so the pixel at column 1 of
  // row 0 keeps its value.
  for (const ImageRect& box : {ImageRect{1, 0, 1, 4}, {1, 0, 5, 9}}) {
    mergeScaledMask(maskMatrixOver({face, 2, 2}), box, 10, {mask.data(), 4, 5});
  }
  EXPECT_EQ(mask,
            (std::vector<uint8_t>{20, 20, 200, 200, 20, 30, 40, 40, 20, 30, 40, 40, 20, 20, 20, 20, 20, 20, 20, 20}));
}

TEST(Landmarks, ReduceAndDefineTheShapesOfAnUprightFace) {
  // Points that are not set below start outside the image of 100 x 100, so (-3, 500) has to come
  // out clamped to (0, 99).
  std::vector<Point> points95(95, Point{-3, 500});
  for (const int eye : {39, 45, 51, 57}) points95[eye] = {50, 40};
  for (const int mouth : {75, 78, 81, 84}) points95[mouth] = {50, 70};
  points95[3] = {20, 50};
  points95[15] = {70, 50};
  points95[9] = {45, 95};
  points95[67] = {49, 52};
  points95[70] = {52, 59};
  Landmarks16 points;
  ASSERT_EQ(landmarks95To16(points95.data(), points.data(), 100, 100), kOk);
  EXPECT_EQ(points[1], (Point{0, 99}));
  // The nose lies midway between points 67 and 70: (49 + 52) / 2 and (52 + 59) / 2, both rounded
  // down.
  EXPECT_EQ(points[kNose], (Point{50, 55}));

  Point centre;
  int64_t radius = 0;
  ASSERT_EQ(mouthDiscFromLandmarks(points.data(), &centre, &radius), kOk);
  // The disc's top edge is at row 193 - 128 = 65, between the nose at 55 and the mouth at 70. The
  // centre itself lies below the image and is not clamped.
  EXPECT_EQ(centre, (Point{50, 193}));
  EXPECT_EQ(radius, 128);

  // The bridge of the nose, (50, 45), moves to the middle of the cheeks.
  std::array<Point, 3> triangle;
  ASSERT_EQ(faceTriangleFromLandmarks(points.data(), triangle.data()), kOk);
  // The corners reach past the landmarks. The chin point lies 50 rows below row 45 and its corner
  // 60, and the cheeks lie 25 columns from column 45 and their corners 30 and 31.
  EXPECT_EQ(triangle, (std::array<Point, 3>{{{75, 45}, {45, 105}, {14, 45}}}));
  // With both cheeks on one point the triangle has no width, which must be reported as an error.
  points[kFirstCheek] = points[kSecondCheek];
  EXPECT_EQ(faceTriangleFromLandmarks(points.data(), triangle.data()), MaskStatus::kBadValue);
}

// A format that is neither pruned nor grown shows the bare shape.
OwnedMatrix seedShape(const FaceCropInfo& face) {
  // The image names only a format and a size. The mask starts at 9, a value that the expected
  // shapes never contain, so a pixel that was not written shows up.
  const FaceMaskImage image = {MaskFormat::kNv12, 100, 100};
  OwnedMatrix mask = filledMatrix(100, 100, 9);
  EXPECT_EQ(buildFaceSeed(&image, &face, mask.get()), kOk);
  return mask;
}

TEST(Seed, TheParabolaPointsToTheChinAtEveryRoll) {
  const auto inUpright = [](int x, int y) {
    // The curve is kept in units of 1/4096 row, which avoids fractions. Its tip is at column 30,
    // where the last row is 75. At column 16 it has risen by 573 x 196 / 4096 = 27.4 rows, so the
    // last row there is 48.
    return x >= 16 && x < 44 && y >= 20 && 4096 * y < 4096 * 76 - 573 * (x - 30) * (x - 30);
  };
  const auto inUpsideDown = [](int x, int y) {
    // Not an exact mirror of the upright shape: the tip column covers rows 5 to 59, which is 55
    // rows against 56.
    return x >= 16 && x < 44 && y < 60 && 4096 * y > 4096 * 4 + 573 * (x - 30) * (x - 30);
  };
  // The rolls sit on both sides of each change of direction, so a boundary that moves by one
  // degree fails here.
  for (const int roll : {0, 45, 46, 134, 135, 224, 225, 315, 316}) {
    const bool sideways = roll == 46 || roll == 134 || roll == 225 || roll == 315;
    // A sideways face is the upright one with its axes swapped, so the same two curves serve once
    // the comparison below swaps row and column.
    const OwnedMatrix mask = seedShape({sideways ? ImageRect{0, 0, 80, 60} : ImageRect{0, 0, 60, 80}, roll});
    for (int i = 0; i < 100 * 100; ++i) {
      const int across = i % 100, along = i / 100;
      const bool inside = roll >= 135 && roll <= 315 ? inUpsideDown(across, along) : inUpright(across, along);
      ASSERT_EQ(sideways ? mask->row(across)[along] : mask->row(along)[across], inside ? 255 : 0) << roll << " " << i;
    }
  }
  // A face one column wide gives an empty seed, and the mask must still be cleared of its 9.
  EXPECT_TRUE(test::planesMatch(seedShape({{10, 10, 11, 60}})->plane(), filledMatrix(100, 100)->plane()));
}

TEST(Seed, LosesUnusualPixelsAndGainsForeheadAndNeck) {
  TestMaskImage image(MaskFormat::kPacked422, 100, 150);
  for (int y = 0; y < 150; ++y) {
    for (int x = 0; x < 100; ++x) image->row(y)[2 * x] = (x + y) % 2 == 0 ? 118 : 122;
  }
  // One pixel lies in the parabola and one in the forehead. Both are 20 away from a mean near 120,
  // a squared deviation of about 400 against a variance near 4, so the first is pruned and the
  // second is not grown.
  image->row(30)[2 * 30] = image->row(10)[2 * 30] = 140;
  const FaceCropInfo face = {{0, 0, 60, 80}};
  const OwnedMatrix mask = filledMatrix(100, 150);
  ASSERT_EQ(buildFaceSeed(image.get(), &face, mask.get()), kOk);
  // These are corners of the grown areas, rows 0 to 30 and 76 to 123 of columns 16 to 43, together
  // with the tip of the parabola and the neighbour of the pruned pixel.
  for (const Point set : {Point{16, 0}, {43, 30}, {30, 75}, {16, 76}, {43, 123}, {31, 30}}) {
    EXPECT_EQ(mask->row(set.y)[set.x], 255) << set.x << ", " << set.y;
  }
  // After the two bright pixels come points just outside: columns 15 and 44, row 75 beside the
  // parabola's tip, which neither growth covers, and row 124 below the neck.
  for (const Point clear : {Point{30, 30}, {30, 10}, {15, 0}, {44, 10}, {16, 75}, {30, 124}}) {
    EXPECT_EQ(mask->row(clear.y)[clear.x], 0) << clear.x << ", " << clear.y;
  }
}

// Samples around `centre` with a tail on both sides, so that some lie near every multiple of the variance that the
// seed tests.
uint8_t sampleAround(std::mt19937& random, int centre) {
  std::normal_distribution<> usual(centre, 8);
  std::uniform_int_distribution<> tail(std::max(centre - 110, 0), std::min(centre + 110, 255));
  // The normal sample is clamped before the cast, since a value outside 0 to 255 would otherwise
  // wrap to the far end. The standard distributions may give other numbers with another library,
  // so expected masks are computed from the same image and not stored.
  return static_cast<uint8_t>(random() % 10 < 7 ? std::clamp<int>(std::lround(usual(random)), 0, 255) : tail(random));
}

struct SeedStats {
  int64_t mean[3] = {}, variance[3] = {};
};

// The channels of pixel (x, y) of a packed 4:2:2 image: its own luma and its pair's chroma.
std::array<int, 3> colourOf(const FaceMaskImage& image, int x, int y) {
  const uint8_t* row = image.row(y);
  if (image.format != MaskFormat::kPacked422) return {row[3 * x], row[3 * x + 1], row[3 * x + 2]};
  // Two pixels share four bytes, with the lumas at 0 and 2: pixel 5 has its luma in byte 10 and
  // its chroma in bytes 9 and 11.
  return {row[2 * x], row[4 * (x / 2) + 1], row[4 * (x / 2) + 3]};
}

SeedStats statsOf(const FaceMaskImage& image, const std::vector<uint8_t>& mask) {
  SeedStats stats;
  int64_t count = 0;
  // The second pass needs the finished means of the first, and pixels are counted in the first
  // pass only. Both results are truncated: 118, 122 and 123 have a mean of 121 and a variance of
  // 14 / 3 = 4.
  for (int pass = 0; pass < 2; ++pass) {
    int64_t sums[3] = {};
    for (int i = 0; i < image.width * image.height; ++i) {
      if (mask[i] != 255) continue;
      const std::array<int, 3> colour = colourOf(image, i % image.width, i / image.width);
      for (int c = 0; c < 3; ++c)
        sums[c] += pass == 0 ? colour[c] : (colour[c] - stats.mean[c]) * (colour[c] - stats.mean[c]);
      count += pass == 0;
    }
    // An empty mask gives zeros in place of a division by zero.
    for (int c = 0; c < 3; ++c) (pass == 0 ? stats.mean : stats.variance)[c] = count > 0 ? sums[c] / count : 0;
  }
  return stats;
}

// The seed of the upright face (0, 0) to (60, 80) in a packed 4:2:2 crop of 100 x 150, without landmarks: the
// parabola of columns 16 to 43 and rows 20 to 75, pruned of unusual colours, then grown into the forehead (rows 0 to
// 30, a fifth of the parabola's 56 rows below its top) and into the neck (rows 76 to 123, three fifths of the face's
// height below it) with the colours of what is left.
std::vector<uint8_t> seedParabola() {
  std::vector<uint8_t> mask(100 * 150, 0);
  for (int y = 20; y < 76; ++y) {
    for (int x = 16; x < 44; ++x) {
      if (4096 * y < 4096 * 76 - 573 * (x - 30) * (x - 30)) mask[y * 100 + x] = 255;
    }
  }
  return mask;
}

std::vector<uint8_t> expectedSeed(const FaceMaskImage& image) {
  std::vector<uint8_t> mask = seedParabola();
  const auto at = [&](int x, int y) -> uint8_t& { return mask[y * 100 + x]; };
  // Taken over the whole shape before any pixel is pruned, so the order in which pixels are
  // visited does not matter.
  const SeedStats shape = statsOf(image, mask);
  const auto deviation = [](const SeedStats& stats, const std::array<int, 3>& colour, int c) {
    return int64_t{colour[c] - stats.mean[c]} * (colour[c] - stats.mean[c]);
  };
  for (int y = 20; y < 76; ++y) {
    for (int x = 16; x < 44; ++x) {
      const std::array<int, 3> colour = colourOf(image, x, y);
      // Luma is pruned when it reaches its limit, chroma only when it passes it. With no variance
      // at all, a chroma at the mean therefore stays, while a luma at the mean would go.
      if (deviation(shape, colour, 0) >= 6 * shape.variance[0] || colour[0] < 15 ||
          deviation(shape, colour, 1) > 3 * shape.variance[1] || deviation(shape, colour, 2) > 3 * shape.variance[2]) {
        at(x, y) = 0;
      }
    }
  }
  // The growth is measured against the pixels that survived, and these figures stay fixed while it
  // runs, so grown pixels do not widen the limits.
  const SeedStats seed = statsOf(image, mask);
  const auto grow = [&](int top, int bottom, int64_t lumaLimit) {
    for (int y = top; y < bottom; ++y) {
      for (int x = 16; x < 44; ++x) {
        const std::array<int, 3> colour = colourOf(image, x, y);
        // A luma of exactly 15 survives the pruning but is not grown.
        if (deviation(seed, colour, 0) <= lumaLimit && colour[0] > 15 &&
            deviation(seed, colour, 1) <= 2 * seed.variance[1] && deviation(seed, colour, 2) <= 2 * seed.variance[2]) {
          at(x, y) = 255;
        }
      }
    }
  };
  grow(0, 31, static_cast<int64_t>(2.5 * static_cast<double>(seed.variance[0])));
  grow(76, 124, 3 * seed.variance[0]);
  return mask;
}

TEST(Seed, PrunesAndGrowsByMultiplesOfTheSeedsVariances) {
  // The run around 40 brings in lumas near 15, where the limits for dark pixels decide. The runs
  // around 120 mostly test the variances.
  for (const auto& [luma, seed] : {std::pair{120, 1u}, {120, 2u}, {120, 4u}, {120, 5u}, {120, 6u}, {40, 3u}}) {
    SCOPED_TRACE(luma);
    TestMaskImage image(MaskFormat::kPacked422, 100, 150);
    std::mt19937 random(seed);
    for (int y = 0; y < 150; ++y) {
      for (int pair = 0; pair < 50; ++pair) {
        uint8_t* bytes = image->row(y) + 4 * pair;
        bytes[0] = sampleAround(random, luma);
        bytes[1] = sampleAround(random, 110);
        bytes[2] = sampleAround(random, luma);
        bytes[3] = sampleAround(random, 150);
      }
    }
    const FaceCropInfo face = {{0, 0, 60, 80}};
    const OwnedMatrix mask = filledMatrix(100, 150, 9);
    ASSERT_EQ(buildFaceSeed(image.get(), &face, mask.get()), kOk);
    const std::vector<uint8_t> expected = expectedSeed(*image);
    EXPECT_TRUE(test::planesMatch(mask->plane(), Plane<const uint8_t>{expected.data(), 100, 150, 100}));
  }
}

// A checkerboard of 118 and 122 with fifty pixels of 126 and fifty of 114 has a mean of 120 and a variance of 6 in the
// parabola, so those hundred lie exactly six variances out and are pruned; 125 and 115 lie within.
TEST(Seed, PrunesALumaAtExactlySixVariances) {
  TestMaskImage image(MaskFormat::kPacked422, 100, 150);
  for (int y = 0; y < 150; ++y) {
    for (int x = 0; x < 100; ++x) image->row(y)[2 * x] = (x + y) % 2 == 0 ? 118 : 122;
  }
  const auto setLuma = [&](int x, int y, uint8_t luma) { image->row(y)[2 * x] = luma; };
  // Columns 28 and 32 take 40 pixels each and columns 26 and 34 ten each, which makes fifty on
  // either side of the mean and keeps it at 120.
  for (int y = 30; y < 70; ++y) setLuma(28, y, 126), setLuma(32, y, 114);
  for (int y = 30; y < 40; ++y) setLuma(26, y, 126), setLuma(34, y, 114);
  setLuma(24, 50, 125);
  setLuma(36, 50, 115);
  const SeedStats shape = statsOf(*image, seedParabola());
  // Guards the premise of the test. The mean is truncated, so a slight surplus of dark pixels
  // would make it 119 and move 126 and 114 off the limit of 6 x 6 = 36. The pixels of 125 and 115
  // are at 25.
  ASSERT_EQ(std::pair(shape.mean[0], shape.variance[0]), std::pair(int64_t{120}, int64_t{6}));
  const std::vector<uint8_t> expected = expectedSeed(*image);

  const FaceCropInfo face = {{0, 0, 60, 80}};
  const OwnedMatrix mask = filledMatrix(100, 150);
  ASSERT_EQ(buildFaceSeed(image.get(), &face, mask.get()), kOk);
  EXPECT_TRUE(test::planesMatch(mask->plane(), Plane<const uint8_t>{expected.data(), 100, 150, 100}));
  for (const Point pruned : {Point{28, 30}, {32, 69}, {26, 39}, {34, 30}}) EXPECT_EQ(mask->row(pruned.y)[pruned.x], 0);
  for (const Point kept : {Point{24, 50}, {36, 50}, {30, 50}}) EXPECT_EQ(mask->row(kept.y)[kept.x], 255);
}

// The parabola's box of a face without landmarks, and the rectangles that the seed grows into, by roll: towards the top
// of the head by a fifth of the box, towards the neck by three fifths of the face. All with exclusive ends.
struct SeedAreas {
  ImageRect box, forehead, neck;
};

// For the face (0, 0) to (60, 80) at roll 0 the columns are inset by 10 and again by 40 / 6 = 6,
// and the rows by 20 and 4, which gives the box (16, 20) to (44, 76). The forehead then ends at 20
// + 56 / 5 = 31 and the neck at 76 + 48 = 124.
SeedAreas seedAreasOf(const ImageRect& face, int roll, int width, int height) {
  const auto [l, t, r, b] = face;
  const int w = r - l, h = b - t;
  const auto within = [](int value, int end) { return std::clamp(value, 0, end); };
  const auto inset = [](float share, int length, int from) {
    // The cast drops the fraction, so a tiny rounding difference can move an edge by a whole
    // pixel. std::fma rounds once, where a separate product and sum would round twice.
    return static_cast<int>(std::fma(share, static_cast<float>(length), static_cast<float>(from)));
  };
  ImageRect box;
  if ((roll >= 46 && roll <= 134) || (roll >= 225 && roll <= 315)) {
    const int yt = t + h / 6, yb = b - h / 6, spread = std::abs(yt - yb) / 6;
    // A start is clamped to the last row and an exclusive end to the height, so the box can still
    // include the last row.
    box.top = within(std::min(yt, yb) + spread, height - 1);
    box.bottom = within(std::max(yt, yb) - spread, height);
    // The side of the tip is inset by a twentieth of the length and the opposite side by a
    // quarter. Up to 134 degrees the tip points right, from 225 on it points left.
    const bool apexRight = roll <= 134;
    box.left = within(apexRight ? inset(0.25f, w, l) : inset(0.05f, w, l), width - 1);
    box.right = within(apexRight ? inset(-0.05f, w, r) : inset(-0.25f, w, r), width);
  } else {
    const int xl = l + w / 6, xr = r - w / 6, spread = (std::max(xl, xr) - std::min(xl, xr)) / 6;
    box.left = within(std::min(xl, xr) + spread, width - 1);
    box.right = within(std::max(xl, xr) - spread, width);
    const bool apexBelow = roll < 135 || roll > 315;
    box.top = within(apexBelow ? inset(0.25f, h, t) : inset(0.05f, h, t), height - 1);
    box.bottom = within(apexBelow ? inset(-0.05f, h, b) : inset(-0.25f, h, b), height);
  }
  const auto [x0, y0, x1, y1] = box;
  // Here the ends are clamped to the last column and row as well, and since they are exclusive,
  // the growth never covers that column or row.
  const auto clamped = [&](ImageRect rect) {
    return ImageRect{within(rect.left, width - 1), within(rect.top, height - 1), within(rect.right, width - 1),
                     within(rect.bottom, height - 1)};
  };
  // The growth turns at other angles than the box. At 135 the box is upside down but the growth
  // runs sideways, and at 225 the box is sideways but the growth runs vertically.
  if (roll < 46 || roll > 315) {
    return {box, clamped({x0, t, x1, y0 + (y1 - y0) / 5}), clamped({x0, y1, x1, y1 + 3 * h / 5})};
  }
  if (roll <= 135) return {box, clamped({l, y0, x0 + (x1 - x0) / 5, y1}), clamped({x1, y0, x1 + 3 * w / 5, y1})};
  // The neck's top may be negative before clamping: for the face of rows 30 to 111 at roll 180 the
  // box starts at 34, and 34 - 48 = -14 becomes 0.
  if (roll <= 225) return {box, clamped({x0, y1 - (y1 - y0) / 5, x1, b}), clamped({x0, y0 - 3 * h / 5, x1, y0})};
  return {box, clamped({x1 - (x1 - x0) / 5, y0, r, y1}), clamped({x0 - 3 * w / 5, y0, x0, y1})};
}

// The pixels of a rectangle of a packed 4:2:2 crop, in whole pairs from the one that holds its first column.
template <typename Visit>
void forEachInPairs(const ImageRect& rect, Visit visit) {
  // Columns 57 to 85 become 56 to 84: the start moves left to its pair, and the last column, 84,
  // is dropped with its unfinished pair. The maximum keeps an empty or inverted rectangle from
  // giving a negative length.
  const int begin = 2 * (rect.left / 2), end = begin + 2 * std::max(0, (rect.right - begin) / 2);
  for (int y = rect.top; y < rect.bottom; ++y) {
    for (int x = begin; x < end; ++x) visit(x, y);
  }
}

// Three-byte crops are pruned and grown pixel by pixel, by tests that are strict and of other multiples.
TEST(Seed, GrowsTowardsTheTopOfTheHeadAndTheNeckAtEveryRoll) {
  constexpr int kSide = 160;
  // The odd left edge and the height of 81 make the rounding to pairs and the truncated shares
  // matter.
  const ImageRect rect = {41, 30, 101, 111};
  for (const MaskFormat format : {MaskFormat::kPacked422, MaskFormat::kYcc, MaskFormat::kBgr}) {
    const bool paired = format == MaskFormat::kPacked422;
    TestMaskImage image(format, kSide, kSide);
    std::mt19937 random(7);
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        uint8_t* bytes = image->row(y) + (paired ? 2 : 3) * x;
        bytes[0] = sampleAround(random, 120);
        // In a packed crop even columns carry the first chroma of the pair and odd ones the
        // second, so each gets its own centre. Three-byte pixels hold both.
        bytes[1] = sampleAround(random, x % 2 == 0 || !paired ? 110 : 150);
        if (!paired) bytes[2] = sampleAround(random, 150);
      }
    }
    // Pruned when a squared deviation reaches the first multiple of its variance (or passes it, in a paired crop),
    // grown when each stays within the second (or below it).
    const int pruneLuma = paired ? 6 : format == MaskFormat::kYcc ? 4 : 3;
    // The first factor is for the forehead and the second for the neck.
    const double growLuma[] = {paired || format == MaskFormat::kYcc ? 2.5 : 2,
                               paired || format == MaskFormat::kYcc ? 3.0 : 2};
    const auto outside = [paired](int64_t squared, int64_t limit) {
      return paired ? squared > limit : squared >= limit;
    };
    const auto within = [paired](int64_t squared, int64_t limit) {
      return paired ? squared <= limit : squared < limit;
    };
    const auto visit = [paired](const ImageRect& area, auto pixel) {
      if (paired) return forEachInPairs(area, pixel);
      for (int y = area.top; y < area.bottom; ++y) {
        for (int x = area.left; x < area.right; ++x) pixel(x, y);
      }
    };
    for (const int roll : {0, 45, 46, 90, 134, 135, 136, 180, 224, 225, 226, 270, 315, 316}) {
      // Three-byte crops run at 0, 90, 180 and 270 only, one roll for each direction of growth.
      if (!paired && roll % 90 != 0) continue;
      SCOPED_TRACE(testing::Message() << static_cast<int>(format) << " " << roll);
      const FaceCropInfo face = {rect, roll};
      const OwnedMatrix mask = filledMatrix(kSide, kSide, 9);
      ASSERT_EQ(buildFaceSeed(image.get(), &face, mask.get()), kOk);

      // The bare shape, from a format that is neither pruned nor grown.
      const FaceMaskImage plain = {MaskFormat::kNv12, kSide, kSide};
      const OwnedMatrix shape = filledMatrix(kSide, kSide, 9);
      ASSERT_EQ(buildFaceSeed(&plain, &face, shape.get()), kOk);
      // Copies the matrix as one run of bytes, which relies on rows that follow each other without
      // padding.
      std::vector<uint8_t> expected(shape->data, shape->data + kSide * kSide);
      const auto at = [&](int x, int y) -> uint8_t& { return expected[y * kSide + x]; };
      const SeedAreas areas = seedAreasOf(rect, roll, kSide, kSide);
      const SeedStats first = statsOf(*image, expected);
      const auto deviation = [&](const SeedStats& stats, int x, int y, int c) {
        const int64_t offset = colourOf(*image, x, y)[c] - stats.mean[c];
        return offset * offset;
      };
      visit(areas.box, [&](int x, int y) {
        const bool dark = paired && colourOf(*image, x, y)[0] < 15;
        // Only pixels of the shape can be pruned. In a packed crop the visit works in whole pairs,
        // so a last column that it leaves out keeps its shape value.
        if (at(x, y) == 255 && (deviation(first, x, y, 0) >= pruneLuma * first.variance[0] || dark ||
                                outside(deviation(first, x, y, 1), 3 * first.variance[1]) ||
                                outside(deviation(first, x, y, 2), 3 * first.variance[2]))) {
          at(x, y) = 0;
        }
      });
      const SeedStats seed = statsOf(*image, expected);
      const auto grow = [&](const ImageRect& area, double lumaFactor) {
        // The truncation matters for the strict comparison of three-byte crops: with a variance of
        // 65 the limit 162.5 becomes 162, and a squared deviation of 162 is then refused.
        const auto lumaLimit = static_cast<int64_t>(lumaFactor * static_cast<double>(seed.variance[0]));
        visit(area, [&](int x, int y) {
          const bool dark = paired && colourOf(*image, x, y)[0] <= 15;
          if (within(deviation(seed, x, y, 0), lumaLimit) && !dark &&
              within(deviation(seed, x, y, 1), 2 * seed.variance[1]) &&
              within(deviation(seed, x, y, 2), 2 * seed.variance[2])) {
            at(x, y) = 255;
          }
        });
      };
      // Both growths use the same fixed statistics and only ever set pixels, so their order makes
      // no difference.
      grow(areas.forehead, growLuma[0]);
      grow(areas.neck, growLuma[1]);
      EXPECT_TRUE(test::planesMatch(mask->plane(), Plane<const uint8_t>{expected.data(), kSide, kSide, kSide}));
    }
  }
}

TEST(Seed, OnlyThePairedGrowthReachesItsLimitsAndRefusesBlack) {
  // The luma mean is 16 and the largest squared deviation 4, so 18 lies exactly on the limit.
  const ColourGrowth growth = {{16, 0, 0}, {4, 1, 1}};
  const ImageRect rect = {1, 0, 5, 1};
  const uint8_t lumas[] = {16, 15, 18, 17, 16, 16};
  for (const bool paired : {true, false}) {
    TestMaskImage image(paired ? MaskFormat::kPacked422 : MaskFormat::kYcc, 6, 1);
    for (int x = 0; x < 6; ++x) image->row(0)[(paired ? 2 : 3) * x] = lumas[x];
    const OwnedMatrix mask = filledMatrix(6, 1);
    ASSERT_EQ((paired ? growSeedByColour422 : growSeedByColour)(image.get(), &rect, &growth, mask.get()), kOk);
    // The packed growth covers columns 0 to 3, takes 18 on its limit and refuses 15 as too dark.
    // The three-byte one covers columns 1 to 4, takes 15 and refuses 18.
    EXPECT_EQ(std::vector<int>(mask->data, mask->data + 6),
              (paired ? std::vector{255, 0, 255, 255, 0, 0} : std::vector{0, 255, 0, 255, 255, 0}));
    // Each function must turn down the other's format.
    EXPECT_EQ((paired ? growSeedByColour : growSeedByColour422)(image.get(), &rect, &growth, mask.get()),
              MaskStatus::kUnsupportedFormat);
  }
}

}  // namespace
}  // namespace zelvorin::facemask
