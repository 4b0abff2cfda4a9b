#include "align/motion/feature_tracker.h"

#include <cmath>
#include <numeric>

#include "tests/support/images.h"

namespace zelvorin::align {
namespace {

using test::TestImage;

class FeatureTrackerTest : public testing::Test {
 protected:
  FeatureTrackerTest() { std::iota(lut_.begin(), lut_.end(), uint8_t{0}); }
  ~FeatureTrackerTest() override { releaseTrackerThreadPool(); }

  // Tracks with a uniform flow, given in cells of a 40 x 30 map.
  Status track(const PlanarImage& current, float flowX, float flowY, int capacity = 5000) {
    const std::vector<float> across(40 * 30, flowX);
    const std::vector<float> down(40 * 30, flowY);
    RETURN_IF_FAILED(createMatchList(kHeap, list_, capacity, 320, 240, 7));
    return featureTrackerTrackWithFlow(tracker_.get(), current, {across.data(), 40, 30}, {down.data(), 40, 30}, list_,
                                       lut_);
  }

  // The share of the pairs for which `holds(index)`.
  template <typename Predicate>
  double shareOf(const Predicate& holds) const {
    int count = 0;
    for (int i = 0; i < list_.count; ++i) count += holds(i);
    return static_cast<double>(count) / list_.count;
  }

  const test::WaveTexture texture_;
  TestImage reference_{360, 260, ZQ_COLOR_FMT_NV21};
  std::array<uint8_t, 256> lut_{};
  MatchList list_;
  OwnedFeatureTracker tracker_ = makeFeatureTracker(kHeap);
};

TEST_F(FeatureTrackerTest, MeasuresWhatTheFlowMissedAndChecksItBackwards) {
  const ImageRect crop{30, 10, 350, 250};
  texture_.render(reference_->luma(), crop.left, crop.top);
  // The crop moved by (9.5, -5) and shown half as large again.
  TestImage current(480, 360);
  for (int y = 0; y < 360; ++y) {
    for (int x = 0; x < 480; ++x) {
      current->luma().at(x, y) = static_cast<uint8_t>(texture_((x + 0.5) / 1.5 - 10, (y + 0.5) / 1.5 + 4.5));
    }
  }
  ASSERT_EQ(featureTrackerStart(tracker_.get(), *reference_, nullptr, false), Status::kOk);
  ASSERT_EQ(featureTrackerStart(tracker_.get(), *reference_, &crop, true), Status::kOk);
  ASSERT_EQ(track(*current, 1, -0.5f), Status::kOk);  // predicts (8, -4)
  ASSERT_GE(list_.count, 100);
  EXPECT_GT(shareOf([&](int i) {
              return list_.matchFlags[i] == kMatchAccepted &&
                     std::hypot(list_.matchX[i] - list_.refX[i] - 1.5, list_.matchY[i] - list_.refY[i] + 1) < 0.5;
            }),
            0.9);

  // The backward track finds out the pairs that claim a position 5 pixels off, but looks only at undecided ones.
  for (int i = 0; i < list_.count; ++i) {
    list_.matchFlags[i] = i % 3 == 0 ? kMatchAccepted : kMatchUndecided;
    if (i % 3 != 1) list_.curX[i] += 5 * 1.5f;
  }
  ASSERT_EQ(featureTrackerTrack(tracker_.get(), *current, list_, lut_), Status::kOk);
  const auto rejected = [&](int i) { return list_.backFlags[i] == kMatchRejected && list_.matchX[i] == list_.refX[i]; };
  EXPECT_EQ(shareOf([&](int i) { return i % 3 == 0 && list_.backFlags[i] != kMatchAccepted; }), 0);
  EXPECT_LT(shareOf([&](int i) { return i % 3 == 1 && rejected(i); }), 0.02);
  EXPECT_GT(shareOf([&](int i) { return i % 3 == 2 && rejected(i); }), 1.0 / 6);
}

TEST_F(FeatureTrackerTest, MapsCornersOfALargeImageBack) {
  TestImage large(1620, 1620);
  fillPlane(large.fill(0)->luma().crop({1200, 900, 1202, 902}), 255);
  ASSERT_EQ(featureTrackerStart(tracker_.get(), *large, nullptr, true), Status::kOk);
  ASSERT_EQ(track(*large, 0, 0), Status::kOk);
  ASSERT_EQ(list_.count, 1);
  EXPECT_NEAR(list_.refX[0], 1200.25, 1e-3);
  EXPECT_NEAR(list_.refY[0], 900.25, 1e-3);
}

TEST_F(FeatureTrackerTest, RejectsEveryPairOfAWildFlow) {
  texture_.render(reference_->luma());
  ASSERT_EQ(featureTrackerStart(tracker_.get(), *reference_, nullptr, false), Status::kOk);
  for (float flow : {NAN, 1e30f, -500.0f}) {
    ASSERT_EQ(track(*reference_, flow, flow, 20), Status::kOk);
    EXPECT_EQ(list_.count, 20);
    EXPECT_EQ(shareOf([&](int i) { return list_.matchFlags[i] == kMatchRejected && list_.matchX[i] == list_.refX[i]; }),
              1);
  }
}

TEST_F(FeatureTrackerTest, SurvivesUnusableInput) {
  const TestImage packed(64, 64, ZQ_COLOR_FMT_YUYV);
  const ImageRect outside{300, 0, 400, 100};
  EXPECT_EQ(featureTrackerStart(tracker_.get(), *packed, nullptr, false), Status::kUnsupported);
  EXPECT_EQ(featureTrackerStart(tracker_.get(), *reference_, &outside, false), Status::kBadArgument);
  EXPECT_EQ(track(*packed, 0, 0), Status::kUnsupported);

  reference_.fillRandom(1);
  for (const ImageRect tiny : {ImageRect{0, 0, 1, 1}, ImageRect{0, 0, 32, 200}, ImageRect{0, 0, 200, 20}}) {
    ASSERT_EQ(featureTrackerStart(tracker_.get(), *reference_, &tiny, true), Status::kOk);
    EXPECT_EQ(track(*reference_, 0, 0), Status::kOk);
    EXPECT_EQ(list_.count, 0);
  }
  tracker_.reset();
  EXPECT_EQ(track(*reference_, 0, 0), Status::kOk);
  EXPECT_EQ(featureTrackerTrack(nullptr, *reference_, list_, lut_), Status::kOk);
}

}  // namespace
}  // namespace zelvorin::align
