#include <gtest/gtest.h>

#include "face/track/colour_model.h"
#include "face/track/mean_shift.h"
#include "tests/face/face_fixtures.h"
#include "tests/support/images.h"

namespace zelvorin::face {
namespace {

class TrackerTest : public testing::Test {
 protected:
  const FaceModel* learn(const PlanarImage& frame, const Faces& targets) {
    const FaceModel* model = nullptr;
    EXPECT_EQ(FaceEngine_SetTrackTargets(kHeap, engine_.get(), &frame, &targets.list, &model), Status::kOk);
    return model;
  }

  Faces track(const PlanarImage& frame, const FaceRect& box, const FaceModel* model, int32_t orientation = kUpright) {
    const Faces target({box}, {orientation});
    Faces out;
    EXPECT_EQ(FaceEngine_Track(kHeap, engine_.get(), &frame, &target.list, model, &out.list), Status::kOk);
    return out;
  }

  static sim::Frame frameWith(const std::vector<DrawnFace>& faces) { return sim::toFrame(drawScene(400, 300, faces)); }

  OwnedFaceEngine engine_ = makeEngine(kSearchAllOrientations);
};

TEST_F(TrackerTest, FollowsADetectedFaceUntilItIsGone) {
  for (const double degrees : {0, 90, 180, -90}) {
    SCOPED_TRACE(degrees);
    DrawnFace face{130, 120, 90, degrees};
    const sim::Frame first = frameWith({face});
    Faces found;
    ASSERT_EQ(FaceEngine_Detect(kHeap, engine_.get(), &first.image(), &found.list), Status::kOk);
    ASSERT_EQ(found.list.count, 1);
    const FaceModel* model = learn(first.image(), {{face.box()}, {1}});
    FaceRect box = face.box();
    FacePoint settled;
    for (int frame = 0; frame < 6; ++frame) {
      // The box first settles on the middle of the skin, which is not quite the middle of the face.
      const FacePoint move = frame < 2 ? FacePoint{} : FacePoint{20, 10};
      face.x += move.x;
      face.y += move.y;
      const Faces out = track(frameWith({face}).image(), box, model, found.codes[0]);
      ASSERT_EQ(out.list.count, 1);
      EXPECT_EQ(out.codes[0], found.codes[0]);
      // Scaling back can leave the sides one pixel apart, and only squares are tracked.
      box = out.rects[0];
      box.bottom = box.top + box.width() - 1;
      if (frame == 1) settled = {box.left - face.x, box.top - face.y};
    }
    EXPECT_NEAR(box.left - face.x, settled.x, 8);
    EXPECT_NEAR(box.top - face.y, settled.y, 8);
    EXPECT_EQ(track(frameWith({}).image(), box, model).list.count, 0);
    EXPECT_FALSE(engine_->slots.modelInUse[0]);
  }
}

TEST_F(TrackerTest, UsesACopyOfAModelAlsoAfterALossAndLeavesItAlone) {
  const DrawnFace face{130, 120, 90};
  const sim::Frame frame = frameWith({face});
  const auto copy = std::make_unique<const FaceModel>(*learn(frame.image(), {{face.box()}, {1}}));
  EXPECT_EQ(*std::max_element(copy->weights.begin(), copy->weights.end()), 255);
  EXPECT_EQ(track(frame.image(), {0, 0, 10, 20}, copy.get()).list.count, 0);
  EXPECT_NE(learn(frame.image(), {std::vector(40, FaceRect{300, 20, 349, 69}), std::vector(40, 1)}), copy.get());
  EXPECT_EQ(track(frame.image(), face.box(), copy.get()).list.count, 1);
}

TEST_F(TrackerTest, SurvivesBoxesAnywhereOnOddPlanes) {
  const test::TestImage image = test::randomImage(63, 47, 1, ZQ_COLOR_FMT_NV21);
  for (const FaceRect& box : {FaceRect{40, 24, 62, 46},
                              {-30, -30, 9, 9},
                              {500, 0, 520, 20},
                              {0, -90, 20, -70},
                              {20, 20, 10, 10},
                              {5, 5, 5, 5},
                              {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}}) {
    for (int32_t orientation = 1; orientation <= kOrientationCount; ++orientation) {
      EXPECT_LE(track(*image, box, learn(*image, {{box}, {1}}), orientation).list.count, 1);
    }
  }
}

TEST_F(TrackerTest, RefusesWhatItCannotTrack) {
  const test::TestImage colour(64, 48, ZQ_COLOR_FMT_NV12), gray(64, 48);
  const FaceRect box{8, 8, 27, 27};
  EXPECT_EQ(learn(*colour, {{{8, 8, 27, 30}}, {1}}), nullptr);
  const Faces one({box}, {1}), none({}, {}), tooMany(std::vector(41, box), std::vector(41, 1)), badCode({box}, {5});
  const FaceModel* model = learn(*colour, one);
  Faces out;
  const std::pair<const PlanarImage*, const FaceList*> refused[] = {
      {nullptr, &one.list}, {gray.get(), &one.list}, {colour.get(), nullptr}, {colour.get(), &none.list}};
  for (const auto& [frame, list] : refused) {
    EXPECT_EQ(FaceEngine_SetTrackTargets(kHeap, engine_.get(), frame, list, &model), Status::kBadArgument);
    EXPECT_EQ(FaceEngine_Track(kHeap, engine_.get(), frame, list, model, &out.list), Status::kBadArgument);
  }
  EXPECT_EQ(FaceEngine_SetTrackTargets(kHeap, engine_.get(), colour.get(), &tooMany.list, &model),
            Status::kBadArgument);
  EXPECT_EQ(FaceEngine_Track(kHeap, engine_.get(), colour.get(), &badCode.list, model, &out.list),
            Status::kBadArgument);
}

TEST(ColourModel, SkinBoxesReachBeyondTheChinAndAwayFromTheGaze) {
  const FaceRect expected[4][3] = {{{5, 5, 34, 49}, {-5, 5, 24, 49}, {15, 5, 44, 49}},
                                   {{5, 5, 49, 34}, {5, 15, 49, 44}, {5, -5, 49, 24}},
                                   {{-10, 5, 34, 34}, {-10, -5, 34, 24}, {-10, 15, 34, 44}},
                                   {{5, -10, 34, 34}, {-5, -10, 24, 34}, {15, -10, 44, 34}}};
  for (int orientation = 1; orientation <= 4; ++orientation) {
    for (int pose = 0; pose < 3; ++pose) {
      EXPECT_EQ(toInclusive(skinBox({0, 0, 39, 39}, 5, orientation, pose)), expected[orientation - 1][pose]);
    }
  }
}

TEST(ColourModel, BinsAndWeights) {
  uint8_t luma[] = {100, 100, 100, 100}, u = 117, v = 255;
  const YuvPlanes planes{{luma, 2, 2}, {&u, 1, 1}, {&v, 1, 1}};
  const std::pair<HistogramBuilder, int> builders[] = {
      {buildColorHist, 4 * 121 + 4 * 11 + 10}, {buildLumaHist, 25}, {buildFineColorHist, 4 * 121 + 2 * 11 + 10}};
  for (const auto& [build, bin] : builders) {
    ColourHistogram histogram{};
    build({0, 0, 2, 2}, histogram, planes);
    EXPECT_EQ(histogram[bin], 4);
  }
  EXPECT_EQ((std::array{colourWeight(100, 3), colourWeight(30, 3), colourWeight(5, 10)}), (std::array{2048, 992, 0}));
}

TEST(MeanShift, MomentsOfALargeWindowExceed32Bits) {
  test::TestImage weights(400, 400);
  const Moments moments = windowMoments(weights.fill(255)->luma(), {0, 100, 400, 400});
  EXPECT_EQ(moments.m10 * 2, moments.m00 * 401);
  EXPECT_EQ(moments.m01 * 2, moments.m00 * 301);
}

}  // namespace
}  // namespace zelvorin::face
