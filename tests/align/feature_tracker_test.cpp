#include "align/motion/feature_tracker.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

#include "qel/features/lkpyramid.h"
#include "qel/image_mat.h"
#include "tests/support/images.h"

namespace zelvorin::align {
namespace {

using test::Dot;
using test::dotImage;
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

// Dots of the given brightnesses, so many of each, 12 pixels apart in the 64-pixel cells that detection lays over a
// 360 x 260 image, and 5 or more pixels inside them.
std::vector<Dot> dotsInCells(const std::vector<std::pair<uint8_t, int>>& brightnesses) {
  std::vector<Dot> dots;
  int placed = 0;
  for (auto [brightness, count] : brightnesses) {
    for (int i = 0; i < count; ++i, ++placed) {
      const int cell = placed / 25;
      const int inCell = placed % 25;
      dots.push_back(
          {16 + 64 * (cell % 5) + 8 + 12 * (inCell % 5), 16 + 64 * (cell / 5) + 8 + 12 * (inCell / 5), brightness});
    }
  }
  EXPECT_LE(placed, 375);
  return dots;
}

TEST_F(FeatureTrackerTest, LowersTheCornerThresholdUntilItHasAHundred) {
  struct Case {
    std::vector<std::pair<uint8_t, int>> brightnesses;
    bool modeFlag;
  };
  const Case cases[] = {
      {{{17, 50}, {16, 50}, {15, 30}}, true},                              // a hundred at 15
      {{{17, 50}, {16, 49}, {15, 30}, {14, 5}, {13, 5}, {10, 40}}, true},  // 99 at 15
      {{{8, 60}, {7, 60}}, true},                                          // 60 at the last threshold, 7
      {{{8, 30}, {7, 30}, {6, 30}}, false},                                // only 7 in this mode
  };
  for (const auto& [brightnesses, modeFlag] : cases) {
    const std::vector<Dot> dots = dotsInCells(brightnesses);
    // The thresholds that the tracker tries, until one finds enough corners.
    const auto found = [&](int threshold) {
      return static_cast<int>(
          std::count_if(dots.begin(), dots.end(), [&](Dot dot) { return dot.brightness > threshold; }));
    };
    int threshold = modeFlag ? 15 : 7;
    while (found(threshold) < 100 && threshold >= 9) threshold -= 2;
    SCOPED_TRACE(testing::Message() << "expected at " << threshold);

    const TestImage image = dotImage(360, 260, dots);
    ASSERT_EQ(featureTrackerStart(tracker_.get(), *image, nullptr, modeFlag), Status::kOk);
    ASSERT_EQ(track(*image, 0, 0), Status::kOk);
    EXPECT_EQ(list_.count, found(threshold));
  }
}

TEST_F(FeatureTrackerTest, SeeksCornersInCellsClearOfTheBorder) {
  // Cells start 16 pixels in and are 64 wide, corners lie 3 or more pixels inside their cell, and a second corner in a
  // cell must be more than 10 pixels from the first.
  const std::vector<Dot> dots = {{18, 40, 200},  {19, 60, 200},  {76, 40, 200},  {77, 60, 200},  {82, 40, 200},
                                 {83, 60, 200},  {150, 30, 200}, {160, 30, 200}, {150, 50, 200}, {161, 50, 200},
                                 {150, 70, 200}, {150, 18, 200}, {170, 19, 200}};
  const std::vector<std::pair<float, float>> expected = {{170, 19}, {19, 60},  {76, 40},  {83, 60},
                                                         {150, 30}, {150, 50}, {161, 50}, {150, 70}};
  const TestImage image = dotImage(360, 260, dots);
  ASSERT_EQ(featureTrackerStart(tracker_.get(), *image, nullptr, false), Status::kOk);
  ASSERT_EQ(track(*image, 0, 0), Status::kOk);
  std::vector<std::pair<float, float>> corners;
  for (int i = 0; i < list_.count; ++i) corners.emplace_back(list_.refX[i], list_.refY[i]);
  std::sort(corners.begin(), corners.end());
  std::vector<std::pair<float, float>> sorted = expected;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(corners, sorted);
}

TEST_F(FeatureTrackerTest, KeepsTheStrongestCornersOfAFullCell) {
  // A cell's quota is 3500 corners times its share of the area inside the border, rounded down: 20 for a 64 x 64 cell
  // of a 896 x 800 area, and 20.97 of a 896 x 763 one.
  for (auto [height, quota] : {std::pair{832, 20}, {795, 20}}) {
    std::vector<Dot> dots;
    for (int i = 0; i < 25; ++i) dots.push_back({16 + 8 + 12 * (i % 5), 16 + 8 + 12 * (i / 5), uint8_t(100 + i)});
    const TestImage image = dotImage(928, height, dots);
    ASSERT_EQ(featureTrackerStart(tracker_.get(), *image, nullptr, false), Status::kOk);
    ASSERT_EQ(track(*image, 0, 0), Status::kOk);
    ASSERT_EQ(list_.count, quota) << height;
    for (int i = 0; i < list_.count; ++i) {
      EXPECT_GE(image->luma().at(static_cast<int>(list_.refX[i]), static_cast<int>(list_.refY[i])), 105);
    }
  }
}

// The toolkit tracker as the feature tracker sets it up, from where the flow predicts the points. Used as the oracle,
// this checks the wiring: the settings, the points handed in and the gates on what comes back. The tracker's own
// arithmetic is checked on its own, against a reference written from its rules.
qel::SharedPtr<qel::PyrLKTracker> lucasKanade(float scale, qel::Size window, std::span<const uint8_t, 256> lut) {
  qel::SharedPtr<qel::PyrLKTracker> tracker = qel::createPyrLKTracker();
  tracker->setMaxLevel(0);
  tracker->setScale(scale);
  tracker->setMargin({6, 6});
  tracker->setIntensityLut(lut.data());
  tracker->setWinSize(window);
  tracker->setTermCriteria({3, 30, 0.05});
  tracker->setFlags(4);
  tracker->setMinEigThreshold(1e-4);
  return tracker;
}

// The forward track as its rules read, from the list's corners: the flow's prediction, the toolkit tracker's answer and
// the gate on it.
struct ExpectedPair {
  float curX, curY, matchX, matchY, trackErr, minEig;
  int32_t flag;
};

std::vector<ExpectedPair> expectedPairs(const MatchList& list, const PlanarImage& reference, const PlanarImage& current,
                                        Plane<const float> flowX, Plane<const float> flowY, bool modeFlag,
                                        std::span<const uint8_t, 256> lut) {
  const float sx = static_cast<float>(current.width) / reference.width;
  const float sy = static_cast<float>(current.height) / reference.height;
  const float fsx = static_cast<float>(reference.width) / flowX.width;
  const float fsy = static_cast<float>(reference.height) / flowX.height;
  const float scale = static_cast<float>(current.height + current.width) / (reference.height + reference.width);
  const auto nearest = [](double value) { return static_cast<int>(value < 0 ? value - 0.5 : value + 0.5); };
  std::vector<qel::Point2f> corners, predicted;
  for (int i = 0; i < list.count; ++i) {
    const double x = list.refX[i], y = list.refY[i];
    const int column = nearest((x + 0.5) / fsx - 0.5), row = nearest((y + 0.5) / fsy - 0.5);
    corners.push_back({list.refX[i], list.refY[i]});
    predicted.push_back({static_cast<float>((x + fsx * flowX.at(column, row) + 0.5) * sx - 0.5),
                         static_cast<float>((y + fsy * flowY.at(column, row) + 0.5) * sy - 0.5)});
  }
  std::vector<qel::Point2f> tracked = predicted;
  qel::Mat status, minEig, err;
  lucasKanade(scale, modeFlag ? qel::Size{11, 11} : qel::Size{7, 7}, lut)
      ->calc(qel::wrapAsMat(reference), qel::wrapAsMat(current), list.count, corners.data(), tracked.data(), status,
             minEig, err);

  std::vector<ExpectedPair> pairs;
  for (int i = 0; i < list.count; ++i) {
    const float ex = (tracked[i].x - predicted[i].x) / sx;
    const float ey = (tracked[i].y - predicted[i].y) / sy;
    const bool lost = *status.ptr(i) == 0;
    const float e = lost ? NAN : *err.ptr<float>(i);
    const float m = lost ? NAN : *minEig.ptr<float>(i);
    const bool accepted = !lost && ex * ex + ey * ey < 100.0f && (m >= 0.01f || e < 20.0f);
    pairs.push_back({tracked[i].x, tracked[i].y, accepted ? corners[i].x + ex : corners[i].x,
                     accepted ? corners[i].y + ey : corners[i].y, e, m, accepted ? 1 : -1});
  }
  return pairs;
}

// A scene to track: the reference image, the current one, the flow between them and the modes to track in.
struct TrackScene {
  TestImage reference, current;
  std::vector<float> across, down;
  std::vector<bool> modes;
  bool faintDots;
};

// Texture that fades out to the right, on the current side with noise that grows downwards, under an uneven flow.
TrackScene fadingTexture(const test::WaveTexture& texture) {
  TrackScene scene{TestImage(360, 260),         TestImage(480, 360), std::vector<float>(40 * 30),
                   std::vector<float>(40 * 30), {false, true},       false};
  for (int y = 0; y < 260; ++y) {
    for (int x = 0; x < 360; ++x) {
      scene.reference->luma().at(x, y) = static_cast<uint8_t>(128 + (texture(x, y) - 128) * (1.05 - x / 360.0));
    }
  }
  std::mt19937 random(3);
  std::normal_distribution<double> noise;
  for (int y = 0; y < 360; ++y) {
    for (int x = 0; x < 480; ++x) {
      const double rx = (x + 0.5) / 480 * 360 - 0.5 + 1.3, ry = (y + 0.5) / 360 * 260 - 0.5 - 0.8;
      const double value = 128 + (texture(rx, ry) - 128) * (1.05 - rx / 360.0) + noise(random) * y / 4.0;
      scene.current->luma().at(x, y) = static_cast<uint8_t>(std::clamp(value, 0.0, 255.0));
    }
  }
  for (int i = 0; i < 40 * 30; ++i) {
    scene.across[i] = 0.05f * (i % 40 % 7) - 0.1f;
    scene.down[i] = 0.04f * (i / 40 % 5) - 0.1f;
  }
  return scene;
}

// Faint dots, each with a fainter neighbour, give eigenvalues on both sides of the tracker's limit in 11 x 11 windows.
TrackScene faintDots() {
  std::vector<Dot> dots;
  for (int i = 0; i < 60; ++i) {
    const int x = 40 + 20 * (i % 15), y = 40 + 20 * (i / 15);
    dots.push_back({x, y, 8});
    dots.push_back({x + 1, y + i % 3, static_cast<uint8_t>(i / 3 % 8)});
  }
  return {dotImage(360, 260, dots),
          dotImage(360, 260, dots),
          std::vector<float>(40 * 30, 0),
          std::vector<float>(40 * 30, 0),
          {true},
          true};
}

TEST_F(FeatureTrackerTest, GatesEachTrackForwardAndBack) {
  for (int value = 0; value < 256; ++value) lut_[value] = static_cast<uint8_t>(value < 128 ? value : value - 2);
  TrackScene scenes[] = {fadingTexture(texture_), faintDots()};
  for (TrackScene& scene : scenes) {
    const PlanarImage& reference = *scene.reference;
    const PlanarImage& current = *scene.current;
    const Plane<const float> flowX(scene.across.data(), 40, 30), flowY(scene.down.data(), 40, 30);
    for (bool modeFlag : scene.modes) {
      SCOPED_TRACE(testing::Message() << (scene.faintDots ? "faint dots" : "texture") << ", mode " << modeFlag);
      ASSERT_EQ(featureTrackerStart(tracker_.get(), reference, nullptr, modeFlag), Status::kOk);
      ASSERT_EQ(createMatchList(kHeap, list_, 5000, 360, 260, 7), Status::kOk);
      std::fill(list_.trackErr.begin(), list_.trackErr.end(), NAN);
      std::fill(list_.minEig.begin(), list_.minEig.end(), NAN);
      ASSERT_EQ(featureTrackerTrackWithFlow(tracker_.get(), current, flowX, flowY, list_, lut_), Status::kOk);
      ASSERT_GT(list_.count, scene.faintDots ? 20 : 100);
      const std::vector<ExpectedPair> expected = expectedPairs(list_, reference, current, flowX, flowY, modeFlag, lut_);
      int nearEigenvalueLimit = 0;
      int nearErrorLimit = 0;
      int justAboveTheTrackerLimit = 0;
      int lost = 0;
      for (int i = 0; i < list_.count; ++i) {
        const ExpectedPair& pair = expected[i];
        ASSERT_EQ(list_.matchFlags[i], pair.flag) << i;
        EXPECT_EQ(list_.curX[i], pair.curX);
        EXPECT_EQ(list_.curY[i], pair.curY);
        EXPECT_EQ(list_.matchX[i], pair.matchX);
        EXPECT_EQ(list_.matchY[i], pair.matchY);
        EXPECT_TRUE(std::isnan(pair.trackErr) ? std::isnan(list_.trackErr[i]) : list_.trackErr[i] == pair.trackErr);
        EXPECT_TRUE(std::isnan(pair.minEig) ? std::isnan(list_.minEig[i]) : list_.minEig[i] == pair.minEig);
        nearEigenvalueLimit += std::abs(pair.minEig - 0.01f) < 0.0005f && pair.trackErr >= 20;
        nearErrorLimit += std::abs(pair.trackErr - 20) < 1 && pair.minEig < 0.01f;
        justAboveTheTrackerLimit += pair.flag == kMatchAccepted && pair.minEig < 1.05e-4f;
        lost += std::isnan(pair.minEig);
      }
      if (scene.faintDots) {
        EXPECT_GE(justAboveTheTrackerLimit, 1);
        EXPECT_GE(lost, 1);
        continue;
      }
      if (!modeFlag) {
        EXPECT_GE(nearEigenvalueLimit, 3);
        EXPECT_GE(nearErrorLimit, 3);
      }

      // Undecided pairs, claimed up to 8 pixels off, are tracked back from there with a 7 x 7 window whatever the mode,
      // starting at their corners; those that return more than 4 pixels from them, along either axis, are rejected.
      std::vector<qel::Point2f> starts, returned;
      std::vector<int> undecided;
      for (int i = 0; i < list_.count; ++i) {
        list_.matchFlags[i] = i % 4 == 0 ? kMatchAccepted : i % 4 == 1 ? kMatchRejected : kMatchUndecided;
        if (list_.matchFlags[i] != kMatchUndecided) continue;
        list_.curX[i] += 0.06f * (i % 200) - 1;
        list_.curY[i] -= 0.02f * (i % 100);
        undecided.push_back(i);
        starts.push_back({list_.curX[i], list_.curY[i]});
        returned.push_back({list_.refX[i], list_.refY[i]});
      }
      const std::vector<float> matchX(list_.matchX.begin(), list_.matchX.begin() + list_.count);
      qel::Mat unwanted = qel::Mat::unwanted();
      lucasKanade(1 / (static_cast<float>(360 + 480) / (260 + 360)), {7, 7}, lut_)
          ->calc(qel::wrapAsMat(current), qel::wrapAsMat(reference), static_cast<int>(starts.size()), starts.data(),
                 returned.data(), unwanted, unwanted, unwanted);

      ASSERT_EQ(featureTrackerTrack(tracker_.get(), current, list_, lut_), Status::kOk);
      int justInside = 0;
      int justOutside = 0;
      for (size_t k = 0, i = 0; i < static_cast<size_t>(list_.count); ++i) {
        bool missed = false;
        if (k < undecided.size() && undecided[k] == static_cast<int>(i)) {
          const float dx = std::abs(list_.refX[i] - returned[k].x), dy = std::abs(list_.refY[i] - returned[k].y);
          missed = dx > 4 || dy > 4;
          justInside += std::max(dx, dy) <= 4 && std::max(dx, dy) > 3.8f;
          justOutside += std::max(dx, dy) > 4 && std::max(dx, dy) < 4.2f;
          ++k;
        }
        EXPECT_EQ(list_.backFlags[i], missed ? kMatchRejected : list_.matchFlags[i]) << i;
        EXPECT_EQ(list_.matchX[i], missed ? list_.refX[i] : matchX[i]) << i;
      }
      if (!modeFlag) {
        EXPECT_GE(justInside, 1);
        EXPECT_GE(justOutside, 1);
      }
    }
  }
}

TEST_F(FeatureTrackerTest, RejectsATrackThatEndsTenPixelsFromItsPrediction) {
  // A current image as wide as the reference and ten times as high is sampled at (360 + 2600) / (360 + 260) pixels a
  // sample, so the tracker follows a corner's texture, drawn that much larger, across more than 10 pixels.
  texture_.render(reference_->luma());
  ASSERT_EQ(featureTrackerStart(tracker_.get(), *reference_, nullptr, false), Status::kOk);
  TestImage current(360, 2600);
  ASSERT_EQ(track(*current, 0, 0), Status::kOk);
  int corner = 0;
  while (std::abs(list_.refX[corner] - 150) > 40 || std::abs(list_.refY[corner] - 130) > 40) ++corner;
  const float x = list_.refX[corner], y = list_.refY[corner];
  const double spacing = (360.0 + 2600) / (360 + 260);
  // At that spacing the tracker stops about 2 pixels short of the truth (its search region has one sample too few), and
  // its correction comes out within a twentieth of a pixel of the limit, on the side given.
  for (auto [offset, inside] : {std::pair{12.0f, true}, {12.1f, false}}) {
    SCOPED_TRACE(offset);
    const double centreX = x + offset, centreY = (y + 0.5) * 10 - 0.5;
    current.fill(0);
    for (int row = static_cast<int>(centreY) - 80; row < centreY + 80; ++row) {
      for (int column = 0; column < 360; ++column) {
        current->luma().at(column, row) =
            static_cast<uint8_t>(texture_((column - centreX) / spacing + x, (row - centreY) / spacing + y));
      }
    }
    ASSERT_EQ(track(*current, 0, 0), Status::kOk);
    // From the prediction, (x, centreY), in reference pixels.
    const double correction = std::hypot(list_.curX[corner] - x, (list_.curY[corner] - centreY) / 10);
    EXPECT_LT(std::abs(correction - 10), 0.05);
    EXPECT_EQ(correction < 10, inside);
    EXPECT_EQ(list_.matchFlags[corner], inside ? kMatchAccepted : kMatchRejected);
  }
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
