/*
 * Checks the rectification of a calibrated camera pair, from reading the calibration to the
 * finished lookup maps. Simulated cameras with known positions, rotations and lenses supply the
 * truth: a point in space is projected into both images, found again in the maps, and its two
 * rectified positions are compared. Other tests call the steps on their own, such as placing the
 * principal point or undistorting a pixel. The context tests cover the choice of sizes, the
 * refusal of unusable input and the replacement of a calibration in place.
 */
#include "calib/rectify/calibrated.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>

#include "calib/math/rodrigues.h"
#include "tests/calib/rectify/camera_pair.h"
#include "tests/support/faults.h"
#include "tests/support/images.h"

namespace zelvorin::calib {
namespace {

CameraPair askewPair(sim::Vec3 position) {
  CameraPair pair(800, 600);
  pair.wider.position = position;
  pair.wider.rotation = {0.02, -0.015, 0.015};
  pair.narrower.k1 = 0.05;
  pair.wider.k1 = -0.08;
  pair.wider.k2 = 0.02;
  pair.narrower.centre = {405, 296};
  return pair;
}

// The position in the view at which the maps hold `pixel`, by Newton's method on their cells.
Point2f locate(ConstFloatMaps maps, sim::Point pixel) {
  double u = maps.x.width / 2, v = maps.x.height / 2;
  for (int i = 0; i < 10; ++i) {
    // The cell stays inside the maps, so x + 1 and y + 1 can be read, but u and v are not limited.
    // A position beyond the edge is extrapolated from the outermost cell.
    const int x = std::clamp(int(u), 0, maps.x.width - 2), y = std::clamp(int(v), 0, maps.x.height - 2);
    const double a = maps.x.at(x + 1, y) - maps.x.at(x, y), b = maps.x.at(x, y + 1) - maps.x.at(x, y);
    const double c = maps.y.at(x + 1, y) - maps.y.at(x, y), d = maps.y.at(x, y + 1) - maps.y.at(x, y);
    const double dx = pixel.x - maps.x.at(x, y), dy = pixel.y - maps.y.at(x, y);
    // Solves the two linear equations of the cell by Cramer's rule. The offset counts from the
    // cell's corner, not from the last estimate, so each round replaces u and v.
    u = x + (d * dx - b * dy) / (a * d - b * c);
    v = y + (a * dy - c * dx) / (a * d - b * c);
  }
  return {float(u), float(v)};
}

TEST(CalibratedRectification, PutsPointsOfAnyDepthOnOneLineAlongTheBaseline) {
  // Wider camera to one side, to the other, and off along y. The second has negative disparities,
  // the third makes the baseline vertical.
  for (const sim::Vec3& position : {sim::Vec3{12, 1, 0.3}, sim::Vec3{-12, 0.5, -0.4}, sim::Vec3{1, -12, 0.3}}) {
    const CameraPair pair = askewPair(position);
    const OwnedRectifyContext context = pair.context(400);
    ASSERT_TRUE(context);
    const bool vertical = std::abs(position[1]) > std::abs(position[0]);
    std::mt19937 random(1);
    const auto between = [&](double low, double high) { return std::uniform_real_distribution(low, high)(random); };
    for (int i = 0; i < 100; ++i) {
      const sim::Point pixel{between(120, 680), between(100, 500)};
      // The depth is random, so a match across the baseline cannot depend on one distance.
      const sim::Vec3 point = pair.narrower.pointAt(pixel, between(300, 5000));
      const Point2f first = locate(context->narrower.rectifyMaps, pixel);
      const Point2f second = locate(context->wider.rectifyMaps, pair.wider.project(point));
      ASSERT_NEAR(vertical ? first.x : first.y, vertical ? second.x : second.y, 0.05);
      // Focal length times baseline over depth: 480 * 12 / 300 = 19.2 pixels at the nearest, 1.152
      // at the farthest. The bool picks x or y of the position. Only that component counts, 12
      // where the full length is about 12.05, so the tolerance is a share of the disparity.
      const double disparity = 480 * position[vertical] / point[2];
      ASSERT_NEAR(vertical ? first.y - second.y : first.x - second.x, disparity, 0.04 * std::abs(disparity));
      // The work image is the narrower image at half size.
      const Point2f throughWork = locate(context->undistortMaps, {pixel.x / 2, pixel.y / 2});
      ASSERT_NEAR(throughWork.x, first.x, 0.01);
      ASSERT_NEAR(throughWork.y, first.y, 0.01);
    }
  }
}

TEST(CalibratedRectification, ProjectsTheCornersIntoTheWiderImage) {
  CameraPair pair = askewPair({12, 0, 0.04});
  RectifyParams params = pair.context(400)->params;
  // Components just below and just above 0.05 in size: the first two must be set to zero in params
  // itself, the third must stay.
  params.translation = {0.0499f, -0.0499f, -0.0501f};
  const std::array<Point2f, 4> corners = stereoRectifyRecord(params);
  EXPECT_EQ(params.translation, (Vec3f{0, 0, -0.0501f}));
  const sim::Point own[] = {{0, 0}, {799, 0}, {799, 599}, {0, 599}};
  for (int i = 0; i < 4; ++i) {
    // The corners come back without lens distortion, so it is added before the comparison. The two
    // nines would throw the result far off if distortPoint used them.
    const Point2f seen = distortPoint({-0.08f, 0.02f, 9, 9}, params.wider.intrinsics, corners[i]);
    // At a depth of 1e9 the baseline no longer shifts the pixel, so only rotation and lenses
    // matter.
    const sim::Point truth = pair.wider.project(pair.narrower.pointAt(own[i], 1e9));
    EXPECT_NEAR(seen.x, truth.x, 0.01);
    EXPECT_NEAR(seen.y, truth.y, 0.01);
  }
}

TEST(CalibratedRectification, ModesPlaceThePrincipalPoint) {
  RectifyParams calibration = CameraPair(800, 600).context(400)->params;
  // The calibration belongs to 800 by 600 images, and a width of 780 is treated as a centred crop.
  // Half of the 20 missing columns comes off, so 420 becomes 410, and at the work width of 390 it
  // is 205. The mode centred on the axis ignores this and takes the middle of the last size: (408
  // - 1) / 2 = 203.5 and (304 - 1) / 2 = 151.5.
  calibration.narrower.intrinsics.cx = 420;
  const PairSizes sizes{{780, 600}, {800, 580}, {390, 300}, {401, 290}, {408, 304}};
  const struct {
    ViewMode mode;
    Projection narrower, wider;
  } cases[] = {
      {ViewMode::kUnrectified, projectionOf({480, 480, 205, 150}), projectionOf({480, 480, 210, 145})},
      {ViewMode::kCentredOnCorners, projectionOf({480, 480, 205, 150}), projectionOf({480, 480, 210, 145})},
      {ViewMode::kCentredOnAxis, projectionOf({480, 480, 203.5, 151.5}), projectionOf({480, 480, 203.5, 151.5})},
      {ViewMode{3}, {}, {}},
  };
  for (const auto& c : cases) {
    RectifyParams params = calibration;
    RectifyResult result;
    const RectifiedViews views = stereoRectifyWithMaps(params, sizes, c.mode, result);
    // The calibration is adjusted in place for every mode, even the unknown one, which leaves both
    // projections at zero.
    EXPECT_EQ(params.narrower.intrinsics.cx, 410);
    EXPECT_EQ(params.wider.intrinsics.cy, 290);
    for (int i = 0; i < 12; ++i) {
      EXPECT_NEAR(views.narrower.projection[i], c.narrower[i], 1e-3) << int(c.mode);
      EXPECT_NEAR(views.wider.projection[i], c.wider[i], 1e-3) << int(c.mode);
    }
  }

  // A tie between the axes makes the baseline vertical, an eighth of a turn away.
  calibration.translation = {5, 5, 0};
  RectifyResult result;
  stereoRectifyWithMaps(calibration, sizes, ViewMode::kCentredOnAxis, result);
  EXPECT_EQ(result.verticalBaseline, 1);
  EXPECT_NEAR(result.widerRollDegrees, 45, 1e-3);
}

TEST(LensModel, UndistortingUndoesTheFullProjection) {
  const ProjectionCamera camera{{0.1f, -0.05f, 0.2f},
                                {1, 2, 3},
                                {900, 880, 400, 300},
                                {0.1f, -0.05f, 0.02f, 0.003f, -0.002f, {0.01f, -0.02f, 0.015f}}};
  const Vec3f points[] = {{10, 5, 40}, {-12, 8, 50}};
  Buffer<Vec3f> moved;
  // The points in the camera's own frame are the truth here: divided by their depth they give the
  // ray that undistorting the projected pixel must return.
  ASSERT_EQ(transformPoints3f(points, camera.rotation, camera.translation, moved), Status::kOk);
  Point2f pixels[2];
  projectPoints3f(points, camera, pixels);
  for (int i = 0; i < 2; ++i) {
    const Vec3f ray = undistortPixel(camera.lens.reordered(), camera.intrinsics, 0, pixels[i]);
    EXPECT_NEAR(ray[0], moved[i][0] / moved[i][2], 1e-6);
    EXPECT_NEAR(ray[1], moved[i][1] / moved[i][2], 1e-6);
  }
  // At r = 1/2 every coefficient has its own power of two.
  EXPECT_EQ((Distortion{1, 2, 9, 9, 3, {4, 5, 6}}.radialFactor(0, 0.5f)),
            1 + 1 / 4.0 + 2 / 16.0 + 3 / 64.0 + 4 / 2.0 + 5 / 8.0 + 6 / 32.0);
}

TEST(LensMaps, MarkSamplesOnTheEdgeAsValidEvenWithoutThreads) {
  // While this object lives no thread can be started, and the maps must still be filled
  // completely.
  const test::ThreadStartFault noThreads;
  std::vector<float> x(21 * 3), y(21 * 3);
  std::vector<uint8_t> mask(21 * 3);
  const FloatMaps maps{{x.data(), 21, 3}, {y.data(), 21, 3}};
  // The principal point moves from 8 to 9, so each column samples one pixel to its left. In the
  // source of 18 by 2 pixels, columns 1 to 18 read 0 to 17 and are valid, including both edges.
  // Column 0 reads -1, column 19 reads 18, and row 2 lies below the image.
  buildRectifyMapThreaded({{16, 16, 8, 1}, {}, mat3fIdentity(), projectionOf({16, 16, 9, 1})}, {18, 2}, maps,
                          {mask.data(), 21, 3});
  for (int i = 0; i < 21 * 3; ++i) {
    EXPECT_EQ(x[i], i % 21 - 1);
    EXPECT_EQ(y[i], i / 21);
    EXPECT_EQ(mask[i], i % 21 >= 1 && i % 21 <= 18 && i / 21 < 2 ? 255 : 0);
  }
}

// The flat size keeps the width of the view and the upright one its height. The other side is
// halved per frame, as 216 to 108, and cut to about a third in temporal mode, as 128 to 42.
TEST(RectifyContext, ChoosesItsSizes) {
  const struct {
    Size image;
    int target;
    RectifyMode mode;
    Size work, view, flat, upright;
  } cases[] = {
      {{4000, 3000}, 300, RectifyMode::kPerFrame, {284, 214}, {288, 216}, {288, 108}, {144, 216}},
      {{1000, 700}, 800, RectifyMode::kPerFrame, {500, 350}, {512, 352}, {512, 176}, {256, 352}},
      {{301, 201}, 301, RectifyMode::kPerFrame, {301, 201}, {304, 200}, {304, 100}, {152, 200}},
      {{1001, 401}, 0, RectifyMode::kTemporal, {332, 132}, {336, 128}, {336, 42}, {111, 128}},
      {{9, 9}, 800, RectifyMode::kPerFrame, {9, 9}, {8, 8}, {8, 4}, {4, 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image.width);
    const OwnedRectifyContext context = CameraPair(c.image.width, c.image.height).context(c.target, c.mode, 2);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->workSize, c.work);
    EXPECT_EQ(context->rectifiedSize, c.view);
    EXPECT_EQ(context->scaledSize, c.flat);
    setRectifyWorkSize(*context, 1);
    setRectifyWorkSize(*context, 4);
    EXPECT_EQ(context->wider.compositeMaps.size(), c.upright);
    EXPECT_EQ(getRectifyHalfLevelPlane(*context).pitch[0], c.upright.width);
    // One pixel to the right and two rows up, as a raster offset. It depends on the width, so it
    // must be recomputed whenever the size changes.
    EXPECT_EQ(context->wider.censusOffsets[3], 1 - 2 * c.upright.width);
    EXPECT_LE(getRectifyScale(*context), 0.5f);
  }
}

TEST(RectifyContext, RefusesWhatItCannotWorkOn) {
  const auto widerAt = [](sim::Vec3 position) {
    CameraPair pair(400, 300);
    pair.wider.position = position;
    return pair;
  };
  // Sides of 8 and 16001 are just out of range: 9 works in the test above, and 16000 fails only
  // later, for another reason. Bad arguments and calibrations that cannot be rectified have
  // different statuses.
  const struct {
    CameraPair pair;
    int target;
    RectifyMode mode;
    int orientation;
    Status reason;
  } cases[] = {
      {CameraPair(8, 100), 800, RectifyMode::kPerFrame, 0, Status::kBadArgument},
      {CameraPair(16001, 12000), 800, RectifyMode::kPerFrame, 0, Status::kBadArgument},
      {CameraPair(100, 100), 0, RectifyMode::kPerFrame, 0, Status::kBadArgument},
      {CameraPair(100, 100), 800, RectifyMode{2}, 0, Status::kBadArgument},
      {CameraPair(100, 100), 800, RectifyMode::kPerFrame, 4, Status::kBadArgument},
      // A side that is fine on its own, but leaves a work image too thin to rectify.
      {CameraPair(16000, 9), 800, RectifyMode::kPerFrame, 0, Status::kUnsupported},
      {widerAt({0.1, 0, 12}), 800, RectifyMode::kPerFrame, 0, Status::kUnsupported},
      {widerAt({NAN, 0, 1}), 800, RectifyMode::kPerFrame, 0, Status::kUnsupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    OwnedRectifyContext context;
    EXPECT_EQ(c.pair.makeContext(c.target, context, c.mode, c.orientation), c.reason);
    // A refusal must leave the owner empty, not holding a half-built context.
    EXPECT_FALSE(context);
  }

  const CameraPair alongTheAxis = widerAt({0.1, 0, 12});
  const CaliBlock block = alongTheAxis.block();
  // This entry point reports a refusal only as a null pointer, without the reason.
  EXPECT_EQ(createStereoRectifyContext(kHeap, {400, 300}, {400, 300}, 800, RectifyMode::kPerFrame, 0, &block), nullptr);

  // Without a block the calibration comes from a file that only a phone has.
  if (std::filesystem::exists(kCalibrationFilePath)) GTEST_SKIP() << kCalibrationFilePath << " is present";
  OwnedRectifyContext fromFile;
  EXPECT_EQ(makeStereoRectifyContext(kHeap, {400, 300}, {400, 300}, 800, RectifyMode::kPerFrame, 0, nullptr, fromFile),
            Status::kUnsupported);
}

TEST(RectifyContext, TakesANewCalibrationInPlace) {
  CameraPair pair(200, 160);
  pair.wider.position = {};  // no baseline at all is valid
  const OwnedRectifyContext updated = pair.context(800);
  ASSERT_TRUE(updated);
  // Moving the principal point changes the maps, so they match those of a fresh context only if
  // the update rebuilds them.
  pair.wider.centre.x += 7;
  const CaliBlock block = pair.block();
  updateCalibrationBlock(*updated, &block);
  const OwnedRectifyContext fresh = pair.context(800);
  EXPECT_TRUE(test::planesMatch(getAuxRectifyMapX(*updated), getAuxRectifyMapX(*fresh)));
}

TEST(RectifyContext, ReadsTheCalibrationFile) {
  const std::string path = testing::TempDir() + "dual_cal_" + std::to_string(getpid());
  // Word i of the file holds the value i, so each number in the block tells which word it was read
  // from.
  const auto read = [&](int bytes, CaliBlock& block) {
    float words[56];
    std::iota(std::begin(words), std::end(words), 0.0f);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(words), bytes);
    return readCalibrationFile(path.c_str(), block);
  };
  CaliBlock block;
  // 220 bytes, or 55 floats, are the longest file accepted. The lenses come out as 5, 6, 8, 9, 7,
  // so the third of their five words moves to the end.
  ASSERT_TRUE(read(220, block));
  EXPECT_EQ(
      block,
      (CaliBlock{{20, 21, 22}, {26, 27, 28}, {5, 6, 8, 9, 7}, {15, 16, 18, 19, 17}, {0, 1, 2, 3}, {10, 11, 12, 13}}));
  // A shorter file is accepted: 111 bytes hold words 0 to 26 and three bytes of the next. The
  // broken word is dropped, and what the file does not reach is zero.
  ASSERT_TRUE(read(27 * 4 + 3, block));
  EXPECT_EQ(block.translation, (Vec3f{26, 0, 0}));
  // A single byte too many is refused, as is a file that does not exist.
  EXPECT_FALSE(read(221, block));
  std::remove(path.c_str());
  EXPECT_FALSE(readCalibrationFile(path.c_str(), block));
}

}  // namespace
}  // namespace zelvorin::calib
