#include <bit>
#include <cmath>
#include <iterator>
#include <numbers>

#include "align/features/calibration_shift.h"
#include "align/features/descriptor_pattern.h"
#include "align/features/extraction.h"
#include "align/features/matching.h"
#include "tests/support/faults.h"
#include "tests/support/images.h"

namespace zelvorin::align {
namespace {

using test::Dot;
using test::dotImage;
using test::randomImage;
using test::TestImage;

// A segment test at every threshold; -1 for a pixel that is no candidate.
int naiveScore(Plane<const uint8_t> image, int x, int y, int threshold) {
  constexpr int kSine[16] = {0, 1, 2, 3, 3, 3, 2, 1, 0, -1, -2, -3, -3, -3, -2, -1};
  if (!ImageRect{3, 3, image.width - 3, image.height - 3}.contains(x, y)) return -1;
  const auto differing = [&](int sign, int by) {
    uint16_t bits = 0;
    for (int i = 0; i < 16; ++i)
      bits |= (sign * (image.at(x + kSine[i], y + kSine[(i + 4) % 16]) - image.at(x, y)) > by) << i;
    return bits;
  };
  const auto passes = [&](int by) {
    for (int turn = 0; turn < 32; ++turn) {
      if (std::countr_one(std::rotl(differing(turn < 16 ? 1 : -1, by), turn)) >= 12) return true;
    }
    return false;
  };
  const auto onCompass = [&](int sign) { return std::popcount(differing(sign, threshold) & 0x1111u); };
  if (onCompass(1) < 3 && onCompass(-1) < 3) return -1;
  int score = threshold;
  while (passes(score + 1)) ++score;
  return score;
}

TEST(FastCorners, AreTheStrictMaximaOfTheSegmentScore) {
  const TestImage image = randomImage(83, 21, 1, ZQ_COLOR_FMT_GRAY, 1);
  for (int threshold : {8, 70}) {
    std::vector<int> storage(83 * 21);
    const Plane<int> scores(storage.data(), 83, 21);
    for (int i = 0; i < 83 * 21; ++i) storage[i] = naiveScore(image->luma(), i % 83, i / 83, threshold);
    std::vector<Keypoint> expected;
    for (int y = 1; y < 20; ++y) {
      for (int x = 1; x < 82; ++x) {
        int asStrong = 0;
        for (int i = 0; i < 9; ++i) asStrong += scores.at(x + i % 3 - 1, y + i / 3 - 1) >= scores.at(x, y);
        if (asStrong == 1) expected.push_back({x, y});
      }
    }
    Buffer<Keypoint> corners;
    ASSERT_EQ(detectFastCorners(kHeap, image->luma(), threshold, corners), Status::kOk);
    EXPECT_GT(expected.size(), 20u);
    EXPECT_EQ(std::vector(corners.begin(), corners.end()), expected);
  }
}

Features describe(OrbConfig& config, const PlanarImage& image, const std::vector<Keypoint>& points) {
  Features features;
  for (Keypoint point : points) EXPECT_EQ(features.keypoints.append(point), Status::kOk);
  EXPECT_EQ(allocDescriptorArray(&config, features.descriptors, features.keypoints.count(), 32), Status::kOk);
  EXPECT_EQ(computeOrbDescriptors(&config, image, &features.keypoints, &features.descriptors), Status::kOk);
  return features;
}

int distanceBetween(const uint8_t* a, const uint8_t* b) {
  const uint8_t allowed[] = {1};
  int32_t distance[1];
  hammingDistances(a, {b, kDescriptorBytes, 1}, allowed, distance);
  return distance[0];
}

TEST(Descriptors, SurviveRotationAndTellPlacesApart) {
  const test::WaveTexture texture;
  Owned<OrbConfig> config;
  ASSERT_EQ(createOrbConfig(config, kHeap), Status::kOk);
  // The one keypoint that a 43-pixel square keeps, in images of changing width.
  const auto describeTurned = [&](double centre, double angle, int width) {
    TestImage image(width, 43);
    for (int y = -21; y <= 21; ++y) {
      for (int x = -21; x < width - 21; ++x) {
        image->luma().at(x + 21, y + 21) = static_cast<uint8_t>(
            texture(centre + x * std::cos(angle) - y * std::sin(angle), x * std::sin(angle) + y * std::cos(angle)));
      }
    }
    Features features = describe(*config, *image, {{20, 21}, {21, 21}, {width - 20, 21}, {21, 23}});
    EXPECT_EQ(std::vector(features.keypoints.begin(), features.keypoints.end()), (std::vector<Keypoint>{{21, 21}}));
    return features;
  };

  constexpr int kPlaces = 24;
  int toItself = 0;
  int toOthers = 0;
  for (int place = 0; place < kPlaces; ++place) {
    const Features upright = describeTurned(100 * place, 0, 42);
    toItself += distanceBetween(upright.descriptors.data(), describeTurned(100 * place, place, 50).descriptors.data());
    toOthers += distanceBetween(upright.descriptors.data(), describeTurned(100 * place + 50, 0, 50).descriptors.data());
  }
  EXPECT_LT(toItself / kPlaces, 32);
  EXPECT_GT(toOthers / kPlaces, 96);
}

// A descriptor as its rules read, straight from the pixels: the orientation of the disc's intensity centroid, in one
// of 30 bins, and 256 comparisons of 5 x 5 box sums at the pattern's points turned to that bin.
std::vector<uint8_t> describeByTheRules(Plane<const uint8_t> image, Keypoint point) {
  constexpr int kRadius = 16;
  int halfWidths[kRadius + 1] = {};
  const int vmax = static_cast<int>(std::floor(kRadius * std::sqrt(2.0) / 2 + 1));
  const int vmin = static_cast<int>(std::ceil(kRadius * std::sqrt(2.0) / 2));
  for (int v = 0; v <= vmax; ++v) halfWidths[v] = static_cast<int>(std::floor(std::sqrt(256.0 - v * v) + 0.5));
  for (int v = kRadius, u = 0; v >= vmin; --v) {
    while (halfWidths[u] == halfWidths[u + 1]) ++u;
    halfWidths[v] = u++;
  }
  double m01 = 0, m10 = 0;
  for (int v = -kRadius; v <= kRadius; ++v) {
    for (int u = -halfWidths[std::abs(v)]; u <= halfWidths[std::abs(v)]; ++u) {
      m01 += v * image.at(point.x + u, point.y + v);
    }
  }
  for (int u = -kRadius; u <= kRadius; ++u) {
    for (int v = -halfWidths[std::abs(u)]; v <= halfWidths[std::abs(u)]; ++v) {
      m10 += u * image.at(point.x + u, point.y + v);
    }
  }
  const double x = m10, y = m01, degrees = 180 / std::numbers::pi, tiny = 2.220446049250313e-16;
  double angle;
  if (y * y <= x * x) {
    angle = x * y * degrees * (x * x + 0.43157974 * y * y) /
            (x * x * x * x + y * y * (0.76443945 * x * x + 0.05831938 * y * y) + tiny);
    angle += x < 0 ? 180 : y < 0 ? 360 : 0;
  } else {
    angle = (y < 0 ? 270 : 90) - x * y * degrees * (y * y + 0.43157974 * x * x) /
                                     (y * y * y * y + x * x * (0.05831938 * x * x + 0.76443945 * y * y) + tiny);
  }
  const int bin = std::min(static_cast<int>(std::floor(static_cast<float>(angle) * 0.083333336f)), 29);
  const auto theta = static_cast<float>(2 * std::numbers::pi * (static_cast<float>(bin) / 30));
  const auto cosine = static_cast<float>(std::cos(theta)), sine = static_cast<float>(std::sin(theta));
  const auto boxSum = [&](PatternPoint p) {
    const int cx = point.x + static_cast<int>(cosine * p.x - sine * p.y);
    const int cy = point.y + static_cast<int>(sine * p.x + cosine * p.y);
    int sum = 0;
    for (int dy = -2; dy <= 2; ++dy) {
      for (int dx = -2; dx <= 2; ++dx) sum += image.at(cx + dx, cy + dy);
    }
    return sum;
  };
  std::vector<uint8_t> descriptor(kDescriptorBytes);
  for (int bit = 0; bit < 8 * kDescriptorBytes; ++bit) {
    if (boxSum(orbPattern[2 * bit]) < boxSum(orbPattern[2 * bit + 1])) descriptor[bit / 8] |= 0x80 >> bit % 8;
  }
  return descriptor;
}

TEST(Descriptors, FollowTheirRulesInEveryOrientation) {
  const TestImage image = randomImage(150, 90, 6);
  // Smoothed, so that the centroid turns with the place.
  TestImage smooth(150, 90);
  for (int y = 0; y < 90; ++y) {
    for (int x = 0; x < 150; ++x) {
      int sum = 0;
      for (int i = 0; i < 9; ++i)
        sum += image->luma().at(std::clamp(x + i % 3 - 1, 0, 149), std::clamp(y + i / 3 - 1, 0, 89));
      smooth->luma().at(x, y) = static_cast<uint8_t>(sum / 9);
    }
  }
  std::vector<Keypoint> points;
  for (int y = 20; y <= 70; ++y) {
    for (int x = 20; x <= 130; ++x) points.push_back({x, y});
  }
  Owned<OrbConfig> config;
  ASSERT_EQ(createOrbConfig(config, kHeap), Status::kOk);
  const Features features = describe(*config, *smooth, points);
  std::vector<Keypoint> kept;
  std::copy_if(points.begin(), points.end(), std::back_inserter(kept),
               [](Keypoint p) { return p.x > 20 && p.x < 130 && p.y > 20 && p.y < 70; });
  ASSERT_EQ(std::vector(features.keypoints.begin(), features.keypoints.end()), kept);
  for (size_t i = 0; i < kept.size(); ++i) {
    const uint8_t* row = features.descriptors.view().row(static_cast<int>(i));
    ASSERT_EQ(std::vector(row, row + kDescriptorBytes), describeByTheRules(smooth->luma(), kept[i])) << i;
  }
}

TEST(Descriptors, ReadLumaByFormatAndCheckTheirArguments) {
  Owned<OrbConfig> config;
  ASSERT_EQ(createOrbConfig(config, kHeap), Status::kOk);
  const TestImage packed = randomImage(44, 44, 2, ZQ_COLOR_FMT_YUYV);
  TestImage gray(44, 44);
  for (int i = 0; i < 44 * 44; ++i) gray->luma().at(i % 44, i / 44) = packed->bytes(0).at(i % 44 * 2, i / 44);
  Features features = describe(*config, *gray, {{22, 22}});
  EXPECT_EQ(distanceBetween(features.descriptors.data(), describe(*config, *packed, {{22, 22}}).descriptors.data()), 0);
  const uint8_t zeros[kDescriptorBytes] = {};
  const TestImage other = randomImage(44, 44, 3, ZQ_COLOR_FMT_I420);
  EXPECT_EQ(distanceBetween(zeros, describe(*config, *other, {{22, 22}}).descriptors.data()), 0);

  EXPECT_EQ(computeOrbDescriptors(nullptr, *gray, &features.keypoints, &features.descriptors), Status::kBadArgument);
  ASSERT_EQ(allocDescriptorArray(config.get(), features.descriptors, 1, 16), Status::kOk);
  EXPECT_EQ(computeOrbDescriptors(config.get(), *gray, &features.keypoints, &features.descriptors),
            Status::kUnsupported);
}

TEST(Matching, KeepsTheClosestInsideTheWindow) {
  // Feature i of the first set differs from the only one of the second in kBits[i] bits.
  constexpr int kBits[] = {99, 100, 7, 0, 3, 7, 1};
  const Keypoint first[] = {{0, 0}, {1, 0}, {2, 0}, {3, 600}, {4, 599}, {5, 0}, {6, 0}};
  const Keypoint second[] = {{0, 0}};
  constexpr int kLength = 29;  // not whole words
  uint8_t descriptors[8][kLength] = {};
  for (int i = 0; i < 7; ++i) {
    for (int bit = 0; bit < kBits[i]; ++bit) descriptors[i][kLength - 1 - bit / 8] |= 1 << bit % 8;
  }

  const auto matched = [&](int limit, Status expected) {
    Buffer<FeatureMatch> matches;
    EXPECT_EQ(matchFeatureSets(kHeap, {first, {descriptors[0], kLength, 7}}, {second, {descriptors[7], kLength, 1}}, 1,
                               limit, matches),
              expected);
    std::vector<int> order;
    for (const FeatureMatch& match : matches) order.push_back(match.first.x);
    return order;
  };
  EXPECT_EQ(matched(50, Status::kOk), (std::vector{6, 4, 2, 5, 0}));
  EXPECT_EQ(matched(4, Status::kUnsupported), (std::vector{6, 4, 2, 5}));
}

TestImage faintNoise(int width, int height, uint8_t levels) {
  TestImage image = randomImage(width, height, 5);
  for (int y = 0; y < height; ++y) {
    for (uint8_t& pixel : std::span(image->luma().row(y), width)) pixel %= levels;
  }
  return image;
}

TEST(Extraction, AdaptsTheThresholdToTheTargetCount) {
  const TestImage busy = randomImage(300, 120, 4);
  const TestImage faint = faintNoise(300, 120, 16);
  FeaturesOfPair features;
  ASSERT_EQ(detectAndDescribe(kHeap, *busy, *faint, {0, 1000}, 75, features), Status::kOk);
  EXPECT_GT(features.images[0].keypoints.count(), 10);
  EXPECT_LE(features.images[0].keypoints.count(), 125);
  EXPECT_EQ(features.firstCountOfSecond, 0);
  ASSERT_GT(features.images[1].keypoints.count(), 10);
  EXPECT_GT(features.images[1].keypoints[0].y, 1020);
}

// Contrasts, each given to so many dots.
using DotCounts = std::vector<std::pair<int, int>>;

// Dots 8 pixels apart within `area`, row after row, as many of each contrast as `dots` says.
std::vector<Dot> dotsInRows(const DotCounts& dots, ImageRect area = {24, 24, 280, 280}) {
  std::vector<Dot> placed;
  const int columns = (area.right - area.left + 7) / 8;
  for (auto [contrast, count] : dots) {
    for (int i = 0; i < count; ++i) {
      const int at = static_cast<int>(placed.size());
      placed.push_back({area.left + at % columns * 8, area.top + at / columns * 8, static_cast<uint8_t>(contrast)});
      EXPECT_LT(placed.back().y, area.bottom);
    }
  }
  return placed;
}

int cornersAt(const DotCounts& dots, int threshold) {
  int count = 0;
  for (auto [contrast, dotCount] : dots) count += contrast > threshold ? dotCount : 0;
  return count;
}

// The threshold search as its rules read. Returns the number of corners that it keeps; `threshold` is the one it
// settles on.
int searchThreshold(const DotCounts& dots, int target, int& threshold) {
  int count = cornersAt(dots, threshold);
  while (count > target + 50) count = cornersAt(dots, threshold += 5);
  int lowered = count < 30 ? 20 : threshold;
  threshold = lowered;
  if (lowered >= 11 && count < target - 50) {
    for (;;) {
      count = cornersAt(dots, threshold = lowered - 3);
      if (lowered < 14 || count >= target - 50) break;
      lowered -= 3;
    }
  }
  return count;
}

TEST(Extraction, SearchesTheThresholdForEachImage) {
  // Seen from the second image, whose corners differ at every threshold, the first image's threshold shows.
  DotCounts second = {{200, 10}};
  for (int contrast = 5; contrast <= 40; ++contrast) second.push_back({contrast, 1});
  DotCounts ladder = {{200, 10}};
  DotCounts sparseLadder = {{200, 10}};
  for (int contrast = 6; contrast <= 21; ++contrast) {
    ladder.push_back({contrast, 2});
    sparseLadder.push_back({contrast, 1});
  }
  // With enough corners at 25 not to start over, the second image lowers from there and stops at 10.
  DotCounts fromRaised = second;
  fromRaised.push_back({200, 20});
  struct Case {
    DotCounts first;
    int target;
    DotCounts second;
  };
  const Case cases[] = {
      {ladder, 75, second},                                    // lowered to 11
      {sparseLadder, 75, second},                              // lowered as far as it goes
      {{{200, 10}, {18, 5}, {15, 10}, {12, 10}}, 75, second},  // 25 at 14 are enough
      {{{200, 10}, {18, 5}, {15, 9}, {12, 10}}, 75, second},   // 24 are not
      {{{200, 100}, {23, 25}}, 75, second},                    // 125 at 20 are not too many
      {{{200, 90}, {26, 5}, {25, 5}, {23, 26}}, 75, second},   // 126 are
      {{{200, 29}, {23, 100}}, 75, second},                    // too few after raising: the search starts over
      {{{200, 30}, {23, 100}}, 75, second},                    // enough
      {{{200, 30}, {23, 100}, {17, 40}}, 150, second},         // starts over, and lowers from there
      {{{200, 120}, {23, 100}}, 150, fromRaised},              // raised to 25
  };
  for (const auto& [first, target, secondDots] : cases) {
    SCOPED_TRACE(testing::Message() << cornersAt(first, 20) << " corners at 20, target " << target);
    FeaturesOfPair features;
    ASSERT_EQ(detectAndDescribe(kHeap, *dotImage(300, 300, dotsInRows(first)),
                                *dotImage(300, 300, dotsInRows(secondDots)), {0, 0}, target, features),
              Status::kOk);
    int threshold = 20;
    EXPECT_EQ(features.images[0].keypoints.count(), searchThreshold(first, target, threshold));
    EXPECT_EQ(features.firstCountOfSecond, cornersAt(secondDots, threshold));
    EXPECT_EQ(features.images[1].keypoints.count(), searchThreshold(secondDots, target, threshold));
  }
}

TEST(Extraction, TakesItsTargetAndLimitFromTheWidth) {
  struct Case {
    int width;
    int strong;  // dots that every threshold finds, unlike any of the second image and so unmatched
    int faint;   // dots found only below the first threshold, and matched
    int matches;
  };
  // Below 650 pixels, each band aims at 75 corners instead of 150, and 50 matches are kept instead of 100.
  for (auto [width, strong, faint, matches] :
       {Case{650, 98, 110, 100}, Case{650, 100, 110, 0}, Case{650, 102, 110, 0}, Case{649, 24, 110, 50},
        Case{649, 26, 110, 0}, Case{649, 0, 110, 50}, Case{650, 0, 110, 100}, Case{650, 0, 7, 0}, Case{650, 0, 8, 8}}) {
    SCOPED_TRACE(testing::Message() << width << " wide, " << strong << " strong");
    // The dots that count lie in the first band, above the rows that the second one searches. The strong dots lie on a
    // ramp, too gentle for corners, that sets their descriptors far from those of dots on black; their rows lie too far
    // apart to show in each other's. Where the number of features is not in question, the other bands get as many dots
    // of both kinds as settle their search at once.
    constexpr int kHeight = 560;
    std::vector<Dot> firstDots = dotsInRows({{18, faint}}, {24, 24, 624, 40});
    std::vector<Dot> secondDots = dotsInRows({{200, faint}}, {24, 24, 624, 40});
    std::vector<int> ramps;
    const auto addOnRamp = [&](int count, int top) {
      for (int row = 0; row * 75 < count; ++row) {
        const ImageRect area{24, top + 24 * row, 624, top + 24 * row + 8};
        for (Dot dot : dotsInRows({{200, std::min(count - row * 75, 75)}}, area)) firstDots.push_back(dot);
      }
      ramps.push_back(top - 24);
    };
    addOnRamp(strong, 80);
    for (int top : {180, 320, 460}) {
      if (faint < 100) break;
      addOnRamp(110, top);
      for (Dot dot : dotsInRows({{200, 110}}, {24, top, 624, top + 16})) secondDots.push_back(dot);
    }
    TestImage first = dotImage(width, kHeight, firstDots);
    for (int top : ramps) {
      for (int y = top; y < top + 72; ++y) {
        for (int x = 0; x < width; ++x) {
          uint8_t& pixel = first->luma().at(x, y);
          if (pixel == 0) pixel = static_cast<uint8_t>(2 * (y - top));
        }
      }
    }
    const TestImage second = dotImage(width, kHeight, secondDots);
    MatchList list;
    ASSERT_EQ(createMatchList(kHeap, list, 2000, width, kHeight, 7), Status::kOk);
    EXPECT_EQ(extractFeaturesParallel(kHeap, *first, *second, list), matches > 4 ? Status::kOk : Status::kUnsupported);
    EXPECT_EQ(list.count, matches);
  }
}

TEST(Extraction, DescribesTheRowsOfEachBandClearOfItsEdges) {
  // A dot on every row, each 7 pixels further to the right.
  constexpr int kHeight = 100;
  std::vector<Dot> dots;
  for (int y = 3; y < kHeight - 3; ++y) dots.push_back({24 + 7 * (y - 3), y, 200});
  const TestImage image = dotImage(700, kHeight, dots);
  int described = 0;
  for (int band = 0; band < 4; ++band) {
    const int top = kHeight * band > 83 ? kHeight * band / 4 - 20 : 0;
    const int bottom = std::min(kHeight, kHeight * (band + 1) / 4 + 20);
    for (int y = 3; y < kHeight - 3; ++y) described += y - top > 20 && y - top < bottom - top - 20;
  }
  MatchList list;
  ASSERT_EQ(createMatchList(kHeap, list, 2000, 700, kHeight, 7), Status::kOk);
  ASSERT_EQ(extractFeaturesParallel(kHeap, *image, *image, list), Status::kOk);
  EXPECT_EQ(list.count, described);
}

// A 400 x 300 narrower view of a texture, and a 440 x 320 wider one whose calibrated window starts at (30, 10) but
// whose content lies a further (dx, dy) along.
struct ShiftedViews {
  ShiftedViews(uint32_t seed, double dx, double dy) {
    const test::WaveTexture texture(seed);
    texture.render(narrower->luma());
    texture.render(wider->luma(), 30 + dx, 10 + dy);
  }

  Status measure(int32_t& shiftX, int32_t& shiftY) const {
    return refineCalibrationFromMatches(*narrower, *wider, {30, 10, 430, 310}, 400, 300, shiftX, shiftY);
  }

  TestImage narrower{400, 300, ZQ_COLOR_FMT_NV21};
  TestImage wider{440, 320, ZQ_COLOR_FMT_NV21};
};

TEST(CalibrationShift, FindsTheOffsetOfTheWiderImage) {
  ShiftedViews views(1, 12, -7);
  int32_t shiftX = 99;
  int32_t shiftY = 99;
  ASSERT_EQ(views.measure(shiftX, shiftY), Status::kOk);
  EXPECT_NEAR(shiftX, 12, 1);
  EXPECT_NEAR(shiftY, -7, 1);

  shiftX = 99;
  {
    const test::ThreadStartFault noThreads;
    EXPECT_EQ(views.measure(shiftX, shiftY), Status::kThreadFailed);
  }
  views.wider.fill(128);
  EXPECT_EQ(views.measure(shiftX, shiftY), Status::kUnsupported);
  EXPECT_EQ(shiftX, 99);
}

TEST(CalibrationShift, IsTheMeanOfTheConsensusTruncated) {
  // Shifted by (12.6, -7.6), the consensus moves by that much to within a fifth of a pixel on average. Truncated, that
  // is (12, -7); rounded it would be (13, -8), and floored (12, -8).
  const ShiftedViews views(3, 12.6, -7.6);
  int32_t shiftX = 99;
  int32_t shiftY = 99;
  ASSERT_EQ(views.measure(shiftX, shiftY), Status::kOk);
  EXPECT_EQ(shiftX, 12);
  EXPECT_EQ(shiftY, -7);
}

TEST(CalibrationShift, ReportsEveryFailedAllocation) {
  const TestImage image = faintNoise(70, 70, 36);  // few corners, so few rounds of detection
  test::failEachAllocation([&](const test::AllocationFault& fault) {
    int32_t shiftX = 0;
    int32_t shiftY = 0;
    const Status status = refineCalibrationFromMatches(*image, *image, image->bounds(), 70, 70, shiftX, shiftY);
    EXPECT_EQ(status, fault.struck() ? Status::kOutOfMemory : Status::kOk);
  });
}

}  // namespace
}  // namespace zelvorin::align
