// Where verification looks for a face, and how large it says the face is.
#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "runtime/numeric.h"
#include "tests/face/face_fixtures.h"
#include "tests/support/images.h"

namespace zelvorin::face {
namespace {

constexpr int kSide = 50;  // of the region image

// The bilinear resample of one axis: the sample below a region index and the weight of the one after it.
struct Tap {
  int sample;
  int weight;
};

Tap tapOf(int index, int step, int size) {
  const int32_t position = (step >> 1) - 32768 + index * step;
  const int sample = position >> 16;
  if (sample < 0) return {0, 0};
  if (sample >= size - 1) return {size - 2, 0x10000};
  return {sample, position & 0xFFFF};
}

// The region image that a crop of the luma plane gives when it is resampled into columns and rows from `begin` up to
// the region's side, with `step` region pixels per `count` frame pixels. Elsewhere the region keeps `old`.
std::vector<uint8_t> expectedRegion(Plane<const uint8_t> luma, FaceRect crop, int begin, int count, uint8_t old) {
  std::vector<uint8_t> region(kSide * kSide, old);
  const int cw = crop.width();
  const int ch = crop.bottom - crop.top + 1;
  const int step = static_cast<int>(double{static_cast<float>(cw) * 65536 / static_cast<float>(count)} + 0.5);
  const auto at = [&](int x, int y) { return int64_t{luma.at(crop.left + x, crop.top + y)}; };
  for (int row = begin; row < std::min(begin + count, kSide); ++row) {
    const Tap dy = tapOf(row - begin, step, ch);
    for (int column = begin; column < std::min(begin + count, kSide); ++column) {
      const Tap dx = tapOf(column - begin, step, cw);
      const auto across = [&](int y) {
        return (at(dx.sample, y) * 65536 + (at(dx.sample + 1, y) - at(dx.sample, y)) * dx.weight) >> 16;
      };
      const int64_t a = across(dy.sample);
      const int64_t b = across(dy.sample + 1);
      region[row * kSide + column] = static_cast<uint8_t>(((a << 16) + (b - a) * dy.weight) >> 16);
    }
  }
  return region;
}

// A square face (left, top) to (right, bottom), inclusive: the frame pixels that its region covers and the first region
// pixel and number of region pixels on each axis that they are resampled into.
TEST(Verification, CutsTheRegionOfTheGivenFaceWithAMarginAndResamplesIt) {
  const struct {
    FaceRect face;
    FaceRect crop;
    int begin, count;
  } cases[] = {
      {{100, 100, 128, 128}, {89, 89, 139, 139}, 0, 50},    // 51 pixels, capped at the region's side
      {{90, 90, 189, 189}, {54, 54, 226, 226}, 0, 50},      // 173 pixels into 50
      {{100, 100, 119, 119}, {93, 93, 127, 127}, 0, 50},    // a small face is enlarged
      {{100, 100, 115, 115}, {94, 94, 122, 122}, 0, 50},    // the margin of 27.59 pixels is rounded
      {{11, 11, 68, 68}, {0, 0, 90, 90}, 5, 46},            // the region starts 10 pixels left of the frame
      {{200, 200, 257, 257}, {179, 179, 259, 259}, 0, 41},  // and ends 20 pixels beyond it
  };
  const OwnedFaceEngine engine = makeEngine();
  const test::TestImage frame = test::randomImage(260, 260, 7, ZQ_COLOR_FMT_NV21);
  const Plane<uint8_t> region = engine->context.images.regionImage->view();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.face.left);
    fillPlane(region, 3);
    const Faces out = process(engine.get(), *frame, {{c.face}, {1}});
    const std::vector<uint8_t> expected = expectedRegion(frame->luma(), c.crop, c.begin, c.count, 3);
    EXPECT_TRUE(test::planesMatch(region, Plane<const uint8_t>{expected.data(), kSide, kSide, kSide}));
  }
}

// The region holds the face at the size of the first pass's window, so the two hits that confirm it come from that
// pass, and their size maps back by the face's width over 29, but never below 1.
TEST(Verification, TheRefinedBoxHasTheSideOfTheFirstWindowInFramePixels) {
  const struct {
    int side;
    int refined;  // 2 (size >> 1) + 1
  } cases[] = {
      {29, 29},    // size 29
      {20, 29},    // enlarged into the region, mapped back at scale 1
      {100, 101},  // scale 100 / 29 is 3531 in Q10: (29 x 3531 + 512) >> 10 = 100
      {64, 65},    // 2259: 64
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.side);
    const DrawnFace face{130, 120, c.side};
    const sim::Frame frame = sim::toFrame(drawScene(260, 240, {face}));
    const Faces out = process(makeEngine().get(), frame.image(), {{face.box()}, {1}});
    ASSERT_EQ(out.list.count, 1);
    EXPECT_EQ(out.rects[0].width(), c.refined);
    EXPECT_EQ(out.rects[0].bottom - out.rects[0].top + 1, c.refined);
  }
}

// The frontal cascade cut down to its first stages, each of which passes every window that is not flat or none.
std::vector<uint8_t> cutFrontalCascade(std::initializer_list<bool> stagesPass) {
  std::vector<uint8_t> table(rectModel0.begin(), rectModel0.end());
  const auto word = [&](size_t offset) { return loadUnaligned<int32_t>(&table[offset]); };
  constexpr size_t kFirstStage = 16, kThreshold = 48;
  const auto stageEnd = [&](size_t stage) {
    const int32_t features = word(stage);
    const int32_t type5 = word(stage + 4 * 5);
    return stage + 52 + 16 * (features - type5) + 20 * type5 + 96 * features;
  };
  size_t stage = kFirstStage;
  for (const bool passes : stagesPass) {
    storeUnaligned(&table[stage + kThreshold], passes ? -(1 << 28) : 1 << 28);
    stage = stageEnd(stage);
  }
  table.resize(stage);
  storeUnaligned(&table[4], static_cast<int32_t>(stagesPass.size()));
  return table;
}

// The first stage passes every window that is not flat, and the last passes none. Verification runs all stages but
// the last, so the first two windows of a scan confirm the face.
std::vector<uint8_t> passingFrontalCascade() { return cutFrontalCascade({true, false}); }

// A hit maps the window's corner back by the scale in Q10, from the middle of the region; the two hits merge into
// their rounded mean, and the box has an odd side.
FaceRect boxOfFirstTwoHits(FaceRect face, int step) {
  const int centre = (face.left + face.right + 1) / 2;
  const int scaleQ10 = static_cast<int>(std::max(static_cast<float>(face.width()) / 29, 1.0f) * 1024);
  const auto toFrame = [&](int pixels) { return (pixels * scaleQ10 + 512) >> 10; };
  const int x = (centre + toFrame(5 - 25) + centre + toFrame(5 + step - 25) + 1) >> 1;
  const int y = centre + toFrame(5 - 25);
  const int span = toFrame(29) & ~1;
  return {x, y, x + span, y + span};
}

// Only the last stage is left out: a stage before it that passes nothing rejects the face.
TEST(Verification, RunsEveryStageButTheLast) {
  const test::TestImage frame = test::randomImage(260, 260, 3, ZQ_COLOR_FMT_NV21);
  for (const auto& [stages, count] : {std::pair{cutFrontalCascade({true, false}), 1},
                                      {cutFrontalCascade({true, false, false}), 0},
                                      {cutFrontalCascade({true, true, false}), 1}}) {
    ModelTables tables = builtInTables();
    tables.rect[kFrontal] = stages;
    const OwnedFaceEngine engine = makeEngine();
    ASSERT_EQ(FaceEngine_ReloadModels(kHeap, recordsOf(tables), engine.get()), Status::kOk);
    const Faces out = process(engine.get(), *frame, {{{80, 80, 108, 108}}, {1}}, 0);
    EXPECT_EQ(out.list.count, count) << stages.size();
  }
}

TEST(Verification, ScansFromTheRegionsMarginInStepsThatDependOnAllPoses) {
  std::vector<uint8_t> passing = passingFrontalCascade();
  ModelTables tables = builtInTables();
  tables.rect[kFrontal] = passing;
  const test::TestImage frame = test::randomImage(260, 260, 3, ZQ_COLOR_FMT_NV21);
  for (const int side : {20, 29, 58, 100}) {
    for (const auto& [allPoses, step] : {std::pair{0, 2}, {1, 1}, {2, 1}}) {
      SCOPED_TRACE(testing::Message() << side << " " << allPoses);
      const OwnedFaceEngine engine = makeEngine();
      ASSERT_EQ(FaceEngine_ReloadModels(kHeap, recordsOf(tables), engine.get()), Status::kOk);
      const FaceRect face = {80, 80, 80 + side - 1, 80 + side - 1};
      const Faces out = process(engine.get(), *frame, {{face}, {1}}, allPoses);
      ASSERT_EQ(out.list.count, 1);
      EXPECT_EQ(out.rects[0], boxOfFirstTwoHits(face, step));
      EXPECT_EQ(out.codes[0], 1);
    }
  }
}

// The scan written out plainly, with the cut-down cascade: a window passes when its inner part, the window less a
// border of about one scaled pixel, is not flat. The first hit similar to an earlier one ends the scan with their mean.
struct ScanPass {
  double scale;
  int side;
};
constexpr ScanPass kPasses[] = {{1.44, 29}, {1.728, 35}, {1.2, 24}, {2.0736, 41}, {1.0, 20}};

struct Hit {
  int x, y, size;
};

bool similar(const Hit& a, const Hit& b) {
  const int large = std::max(a.size, b.size), small = std::min(a.size, b.size), reach = large >> 2;
  return std::abs(a.x + (a.size >> 1) - b.x - (b.size >> 1)) <= reach &&
         std::abs(a.y + (a.size >> 1) - b.y - (b.size >> 1)) <= reach && large < (3 * small) >> 1;
}

bool innerPartVaries(const std::vector<uint8_t>& region, int x, int y, double scale) {
  const int border = static_cast<int>(scale + 0.5), side = static_cast<int>(18 * scale + 0.5);
  for (int row = y + border; row < y + border + side; ++row) {
    for (int column = x + border; column < x + border + side; ++column) {
      if (region[row * kSide + column] != region[(y + border) * kSide + x + border]) return true;
    }
  }
  return false;
}

std::optional<FaceRect> scanOf(const std::vector<uint8_t>& region, FaceRect face, int allPoses) {
  const int cx = (face.left + face.right + 1) / 2, cy = (face.top + face.bottom + 1) / 2;
  const int scaleQ10 = static_cast<int>(std::max(static_cast<float>(face.width()) / 29, 1.0f) * 1024);
  const auto toFrame = [&](int pixels) { return (pixels * scaleQ10 + 512) >> 10; };
  const int step = allPoses == 0 ? 2048 : 1024;
  std::vector<Hit> hits;
  for (const ScanPass& pass : kPasses) {
    const int extent = std::min(kSide - pass.side, 45);
    for (int yQ = 5632; extent > 4 && yQ - 512 < extent * 1024; yQ += step) {
      for (int xQ = 5632; xQ - 512 < extent * 1024; xQ += step) {
        const int x = xQ >> 10, y = yQ >> 10;
        if (!innerPartVaries(region, x, y, pass.scale)) continue;
        const Hit hit = {cx + toFrame(x - 25), cy + toFrame(y - 25), toFrame(pass.side)};
        for (auto earlier = hits.rbegin(); earlier != hits.rend(); ++earlier) {
          if (!similar(*earlier, hit)) continue;
          const Hit mean = {(earlier->x + hit.x + 1) >> 1, (earlier->y + hit.y + 1) >> 1,
                            (earlier->size + hit.size + 1) >> 1};
          const int span = 2 * (mean.size >> 1);
          return FaceRect{mean.x, mean.y, mean.x + span, mean.y + span};
        }
        hits.push_back(hit);
      }
    }
    if (allPoses != 1) break;
  }
  return std::nullopt;
}

// A flat region with a few bright dots where the resample does not reach, so that only the windows around them pass,
// and the later passes, or the later windows of the first, decide.
TEST(Verification, LaterPassesAndWindowsDecideWhenTheFirstFindNoPair) {
  const std::vector<uint8_t> passing = passingFrontalCascade();
  ModelTables tables = builtInTables();
  tables.rect[kFrontal] = passing;
  test::TestImage frame(100, 100, ZQ_COLOR_FMT_NV21);
  frame.fill(128);
  const FaceRect face = {71, 71, 99, 99};  // its region is resampled into rows and columns 0 to 39
  std::vector<std::vector<FacePoint>> dotSets = {{{46, 46}}, {{47, 47}}, {{46, 47}},         {{47, 46}},
                                                 {{36, 45}}, {{45, 36}}, {{46, 6}, {6, 46}}, {{44, 44}, {48, 48}}};
  std::mt19937 random(5);
  while (dotSets.size() < 40) {
    std::vector<FacePoint>& dots = dotSets.emplace_back(1 + random() % 3);
    for (FacePoint& dot : dots) {
      dot = {static_cast<int>(random() % 50), static_cast<int>(40 + random() % 10)};
      if (random() % 2 == 0) std::swap(dot.x, dot.y);
    }
  }
  int confirmed = 0;
  for (const int allPoses : {0, 1, 2}) {
    const OwnedFaceEngine engine = makeEngine();
    ASSERT_EQ(FaceEngine_ReloadModels(kHeap, recordsOf(tables), engine.get()), Status::kOk);
    const Plane<uint8_t> region = engine->context.images.regionImage->view();
    for (const std::vector<FacePoint>& dots : dotSets) {
      SCOPED_TRACE(testing::Message() << allPoses << " " << dots[0].x << " " << dots[0].y << " " << dots.size());
      std::vector<uint8_t> expected(kSide * kSide, 128);
      fillPlane(region, 128);
      for (const FacePoint dot : dots) region.at(dot.x, dot.y) = expected[dot.y * kSide + dot.x] = 255;
      const Faces out = process(engine.get(), *frame, {{face}, {1}}, allPoses);
      ASSERT_TRUE(test::planesMatch(region, Plane<const uint8_t>{expected.data(), kSide, kSide, kSide}));
      const std::optional<FaceRect> box = scanOf(expected, face, allPoses);
      ASSERT_EQ(out.list.count, box ? 1 : 0);
      if (box) {
        EXPECT_EQ(out.rects[0], *box);
      }
      confirmed += box.has_value();
    }
  }
  EXPECT_GT(confirmed, 40);
}

}  // namespace
}  // namespace zelvorin::face
