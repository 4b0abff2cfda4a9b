/*
 * Checks the rectification of a pair of camera images, first end to end and then helper by helper.
 * The end-to-end test renders a scene through two simulated cameras, gives the stage both images
 * with a calibration, and compares the flow maps left in the engine with the exact projection. The
 * later tests call the helpers on small hand-made or random maps: the valid rectangle, the
 * clamping and grading of disparity levels, and the warp. A level codes a disparity as level /
 * step, rounded, plus a minimum.
 */
#include "fusion/stages/rectify_stage.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "calib/blob/unpack.h"
#include "fusion/stages/rectification/common_view.h"
#include "fusion/stages/rectification/disparity_levels.h"
#include "sim/rig/calibration_blob.h"
#include "tests/fusion/work_engine.h"
#include "tests/support/images.h"

namespace zelvorin::fusion {
namespace {

using test::TestImage;

// The defaults describe the plain rig, so a case names just what it changes.
struct RigCase {
  const char* name;
  sim::Vec3 baseline = {10, 0, 0};
  float narrowerZoom = 1;
  int height = 600;  // of the delivered images; the calibrated ones are 800 x 600
  bool highZoom = false;
  double nearDepth = 0;  // of an object in front of the plane; 0 for none
};

class RectifyStage : public testing::TestWithParam<RigCase> {
 protected:
  static constexpr int kWidth = 800;
  static constexpr double kDepth = 3000;
  static constexpr float kWiderZoom = 1.6f;

  // Rows are cut equally at top and bottom, so the centre has to move with them: at 448 of 600
  // rows, 76 go above and the centre's y drops by 76. The cut comes before the zoom.
  sim::Camera delivered(sim::Camera camera, double zoom) const {
    camera.centre.y -= (camera.height - GetParam().height) / 2;
    camera.height = GetParam().height;
    return camera.zoomed(zoom);
  }

  // The calibration comes from the cameras at rest, at full height, while the engine gets the
  // delivered size as the current one. The zooms reach the stage separately, as arguments.
  OwnedEngine engineFor(const sim::Camera& wider, const sim::Camera& narrower) const {
    const RigCase& c = GetParam();
    OwnedEngine engine = makeWorkEngine(kWidth, c.height);
    const sim::CalibrationBlob bytes = sim::calibrate(wider, narrower);
    // The blob merely points into the bytes, so these must stay alive until the unpacking is done.
    const calib::CaliBlob blob = {bytes.data(), static_cast<int32_t>(bytes.size())};
    EXPECT_EQ(calib::unpackCaliBlob(&blob, &engine->caliCopy, calib::kModuleBlobType), calib::CaliStatus::kOk);
    engine->caliCopy.widerCurrent = engine->caliCopy.narrowerCurrent = {kWidth, c.height};
    engine->caliCopy.originFlags[0] = c.baseline[1] != 0;
    engine->frame.wider.cropRect = {0, 0, kWidth, c.height};
    engine->frameClass = kTextured;
    engine->highZoom = c.highZoom;
    return engine;
  }
};

TEST_P(RectifyStage, FindsTheTrueMappingOfARenderedScene) {
  const RigCase& c = GetParam();
  sim::Camera widerAtRest(kWidth, 600, 625);
  sim::Camera narrowerAtRest(kWidth, 600, 1250);
  widerAtRest.k1 = -0.03;
  narrowerAtRest.position = c.baseline;
  narrowerAtRest.rotation = {0.002, -0.003, 0.002};
  const sim::Camera wider = delivered(widerAtRest, kWiderZoom);
  const sim::Camera narrower = delivered(narrowerAtRest, c.narrowerZoom);

  // A ratio to the depth, not a length: 300 units on the plane at 3000, 90 at a depth of 900. This
  // is why a ray of the wider camera can be tested against the object where it meets the plane.
  constexpr double kObjectRadius = 0.1;
  sim::Scene scene = {{sim::shapeSurface(1, wider.focal, 0.5), kDepth}};
  if (c.nearDepth > 0) {
    scene.push_back(
        {sim::shapeSurface(2, wider.focal, 0.5), c.nearDepth, sim::Ellipse{0, 0, kObjectRadius, kObjectRadius}});
  }
  const sim::Frame widerImage = sim::capture(scene, wider);
  const sim::Frame narrowerImage = sim::capture(scene, narrower);
  const sim::Frame out(kWidth, c.height);

  const OwnedEngine engine = engineFor(widerAtRest, narrowerAtRest);
  ImageRect crop;
  ASSERT_EQ(rectifyStage(*engine, {2, kWiderZoom, kWiderZoom, kWiderZoom, c.narrowerZoom}, narrowerImage.image(),
                         widerImage.image(), crop, out.image()),
            Status::kOk);
  engine->tracker.reset();
  EXPECT_TRUE(test::imagesMatch(out.image(), widerImage.image()));
  // The crop is the part of the wider image that the narrower camera sees. Focal lengths of 1000
  // and 1250 after zooming give 800 * 1000 / 1250 = 640 pixels; the tolerance leaves room for the
  // shift and rotation between the cameras.
  EXPECT_NEAR(crop.width(), kWidth * wider.focal / narrower.focal, 16);
  // A higher level means less parallax. With a baseline of 10 and a focal length of 1250, the
  // plane shifts by about 4 pixels and an object at 900 by about 14.
  EXPECT_EQ(engine->parallaxLevel >= kSlightParallax, c.nearDepth == 0);
  const ImageRect valid = engine->validRect;
  // Without this, an empty valid area would pass, as the loops below would collect no errors.
  EXPECT_GT(valid.width() * valid.height(), kWidth * c.height * 3 / 4);

  // The work size is the narrower image's here. The stage puts the crop's first pixel on the first work pixel.
  std::vector<double> errors[2];
  for (int y = valid.top; y < valid.bottom; y += 5) {
    for (int x = valid.left; x < valid.right; x += 5) {
      const sim::Point inWider = {crop.left + 1.0 * x * crop.width() / kWidth,
                                  crop.top + 1.0 * y * crop.height() / c.height};
      const sim::Vec3 far = wider.pointAt(inWider, kDepth);
      const bool onObject = c.nearDepth > 0 && std::hypot(far[0], far[1]) < kObjectRadius * kDepth;
      const sim::Point truth = narrower.project(onObject ? wider.pointAt(inWider, c.nearDepth) : far);
      // The flow maps hold offsets, so the work pixel's own position is added before comparing.
      errors[onObject].push_back(
          std::hypot(x + engine->flowMapX.row(y)[x] - truth.x, y + engine->flowMapY.row(y)[x] - truth.y));
    }
  }
  // The object covers a small part of the image, so its errors would vanish in a common median. A
  // median per layer still tolerates bad pixels along the object's outline.
  for (std::vector<double>& layer : errors) {
    if (layer.empty()) continue;
    std::sort(layer.begin(), layer.end());
    EXPECT_LT(layer[layer.size() / 2], 0.4);
  }
}

const RigCase kRigCases[] = {
    {.name = "Plane"},
    {.name = "VerticalBaseline", .baseline = {0, 10, 0}},
    {.name = "NarrowerCameraZoomedToo", .narrowerZoom = 1.2f},
    {.name = "RefinedIn16By9", .height = 448, .highZoom = true},
    {.name = "NearObject", .nearDepth = 900},
};
INSTANTIATE_TEST_SUITE_P(, RectifyStage, testing::ValuesIn(kRigCases),
                         [](const auto& test) { return test.param.name; });

// The expected corners are even, and the shape stays close to 4:3. In the first case the width
// decides, 800 x 600, although the extent is just 401 rows high. In the second, 600 rows no longer
// fit below row 700 of 1200, so the rectangle shrinks to 666 x 496. A sliver yields an empty
// rectangle along with the error.
TEST(RectifiedValidRect, SpansTheValidAreaAtTheImagesAspect) {
  const struct {
    InclusiveRect extent;
    Status status;
    ImageRect rect;
  } cases[] = {
      {{101, 99, 903, 500}, Status::kOk, {100, 98, 900, 698}},
      {{101, 700, 903, 1199}, Status::kOk, {100, 700, 766, 1196}},
      {{1101, 900, 5000, 5000}, Status::kOk, {1100, 900, 1498, 1196}},
      {{101, 99, 103, 500}, Status::kUnsupported, {100, 98, 100, 98}},
  };
  // Only the inner 2 x 2 entries are valid, and they map to the corners of the extent.
  uint8_t validity[16] = {};
  for (const int entry : {5, 6, 9, 10}) validity[entry] = 255;
  for (const auto& [extent, status, expected] : cases) {
    float x[16] = {};
    float y[16] = {};
    x[5] = x[9] = static_cast<float>(extent.left);
    x[6] = x[10] = static_cast<float>(extent.right);
    y[5] = y[6] = static_cast<float>(extent.top);
    y[9] = y[10] = static_cast<float>(extent.bottom);
    ImageRect rect;
    EXPECT_EQ(rectifiedValidRect({{x, 4, 4}, {y, 4, 4}}, {validity, 4, 4}, {1600, 1200}, rect), status);
    EXPECT_EQ(rect, expected);
    // A map this thin has no inner entries left.
    EXPECT_EQ(rectifiedValidRect({{x, 4, 1}, {y, 4, 1}}, {validity, 4, 1}, {1600, 1200}, rect), Status::kUnsupported);
  }
}

TEST(DisparityLevels, ClampsAwayTheOutliersAndTheHoles) {
  TestImage levels(60, 50);
  levels.fill(0);
  EXPECT_EQ(clampLevels(levels->luma()).high, 110);
  EXPECT_EQ(levels->luma().at(0, 0), 110);

  // A thirtieth is 100 pixels.
  fillPlane(levels->luma().crop({1, 1, 11, 11}), 250);
  // The 250s number exactly 100 and are cut off, so this single pixel becomes the upper limit. At
  // the lower end the zeros don't count, and the 116 pixels of 30 are too many to be outliers.
  fillPlane(levels->luma().crop({11, 1, 12, 2}), 140);
  fillPlane(levels->luma().crop({1, 20, 59, 22}), 30);
  fillPlane(levels->luma().crop({1, 30, 59, 40}), 0);
  const LevelRange range = clampLevels(levels->luma());
  EXPECT_EQ(std::pair(int{range.low}, int{range.high}), std::pair(30, 140));
  EXPECT_EQ(levels->luma().at(5, 5), 140);
  EXPECT_EQ(levels->luma().at(5, 35), 30);
}

// The spread counts in pixels, levels divided by step: at step 8, 60 levels are 7.5 pixels and
// still level 1, 61 are level 0. The last two cases share a spread of 71, so at high zoom the
// range's position matters too.
TEST(DisparityLevels, ClassifiesTheSpread) {
  const struct {
    LevelRange range;
    int step;
    bool highZoom;
    int32_t level;
  } cases[] = {{{90, 94}, 2, false, 3},  {{90, 97}, 2, false, 2},  {{90, 98}, 2, false, 1},  {{90, 107}, 2, false, 0},
               {{90, 150}, 8, false, 1}, {{90, 151}, 8, false, 0}, {{90, 191}, 8, false, 0}, {{90, 191}, 8, true, -1},
               {{80, 151}, 8, true, -1}, {{81, 152}, 8, true, 0}};
  for (const auto& [range, step, highZoom, level] : cases) {
    EXPECT_EQ(classifyParallax(range, step, highZoom), level) << int{range.low} << " to " << int{range.high};
  }
}

TEST(DisparityLevels, TheNearerSurfaceMovesOverTheFartherAndLeavesAHoleThatIsFilled) {
  // At two levels a pixel from -10, level 20 stays where it is and level 12 moves right by 4.
  TestImage levels(20, 5);
  TestImage warped(20, 5);
  fillPlane(levels.fill(20)->luma().crop({5, 0, 10, 5}), 12);
  // Each level lands on a 2 x 2 block, so five columns of 12 cover six, 8 to 13. The last column
  // is out of reach and stays 0.
  ASSERT_EQ(rectifyThreadMain({levels->luma(), warped->luma(), {2, -10, false}}), Status::kOk);
  const auto middleRow = [](const TestImage& image) {
    return std::vector<int>(image->luma().row(2), image->luma().row(3));
  };
  EXPECT_EQ(middleRow(warped),
            (std::vector{20, 20, 20, 20, 20, 0, 0, 0, 12, 12, 12, 12, 12, 12, 20, 20, 20, 20, 20, 0}));

  fillLevelHoles(levels->luma());
  EXPECT_EQ(middleRow(levels),
            (std::vector{20, 20, 20, 20, 20, 20, 20, 16, 12, 12, 12, 12, 12, 12, 20, 20, 20, 20, 20, 0}));
}

// Random levels collide everywhere, and pile up at the edges, where equally near ones must keep their raster order.
TEST(DisparityLevels, WarpLikeADepthBuffer) {
  constexpr int kWidth = 37, kHeight = 29;
  for (const LevelCoding& coding : {LevelCoding{64, -2, false}, {64, -2, true}, {1, -200, false}, {8, -9, true}}) {
    const TestImage levels = test::randomImage(kWidth, kHeight, coding.step);
    const TestImage expected(kWidth, kHeight);
    fillPlane(expected->luma(), 0);
    // Starts beyond the largest possible distance, 200, so the first level to reach a pixel is
    // taken.
    std::vector<int> nearest(kWidth * kHeight, 1000);
    for (int i = 0; i < kWidth * kHeight; ++i) {
      const uint8_t level = levels->luma().at(i % kWidth, i / kWidth);
      const int disparity = static_cast<int>(std::lround(1.0 * level / coding.step)) + coding.minDisparity;
      // Starting at 1 leaves room for the block's left column; the last column is not written.
      const int right = std::clamp(i % kWidth - (coding.vertical ? 0 : disparity), 1, kWidth - 2);
      const int bottom = std::clamp(i / kWidth - (coding.vertical ? disparity : 0), 1, kHeight - 2);
      // The smaller value is nearer, and the sign turns for a vertical baseline.
      const int distance = coding.vertical ? -disparity : disparity;
      for (int corner = 0; corner < 4; ++corner) {
        const int x = right - corner % 2, y = bottom - corner / 2;
        // On a tie the earlier pixel in raster order stays.
        if (distance >= nearest[y * kWidth + x]) continue;
        nearest[y * kWidth + x] = distance;
        expected->luma().at(x, y) = level;
      }
    }
    // Starts from noise, so a warp that failed to clear the pixels nothing lands on would be
    // noticed.
    const TestImage warped = test::randomImage(kWidth, kHeight, 1);
    ASSERT_EQ(rectifyThreadMain({levels->luma(), warped->luma(), coding}), Status::kOk);
    EXPECT_TRUE(test::imagesMatch(*warped, *expected)) << coding.step << " " << coding.vertical;
  }
}

}  // namespace
}  // namespace zelvorin::fusion
