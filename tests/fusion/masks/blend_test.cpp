/*
 * Checks blendFusion against a slow integer formula, and drawCameraGlyph against known boxes and
 * clipping bounds. BlendScene holds the random images and offset grid that both sides of a
 * comparison read: blend() hands them to the code under test, and expectedAt() works out one pixel
 * from the same data. The glyph tests start from a uniform fill, so whatever differs from it was
 * drawn.
 */
#include "fusion/masks/blend.h"

#include "fusion/masks/camera_glyph.h"
#include "tests/fusion/masks/test_masks.h"
#include "tests/support/faults.h"

namespace zelvorin::fusion {
namespace {

using namespace test;

// Bilinear, in sixteenths; positions beyond the last sample read that sample.
template <typename T>
int interpolate(Plane<const T> plane, float u, float v) {
  const int x = static_cast<int>(u);
  const int y = static_cast<int>(v);
  // Rounding can make a fraction 16: u = 2.97 gives x = 2 and fx = 16, which reads sample 3 alone.
  // The casts truncate toward zero, so positions must not be negative.
  const int fx = static_cast<int>((u - static_cast<float>(x)) * 16 + 0.5f);
  const int fy = static_cast<int>((v - static_cast<float>(y)) * 16 + 0.5f);
  const auto at = [&](int dx, int dy) {
    return plane.at(clampIndex(x + dx, plane.width), clampIndex(y + dy, plane.height));
  };
  // The weights sum to 256, which the shift removes; negative grid offsets round down, not toward
  // zero.
  return ((16 - fy) * ((16 - fx) * at(0, 0) + fx * at(1, 0)) + fy * ((16 - fx) * at(0, 1) + fx * at(1, 1))) >> 8;
}

struct BlendScene {
  BlendScene(int width, int height, int maskWidth, int maskHeight)
      : base(randomImage(width, height, 1, ZQ_COLOR_FMT_GRAY, 5)),
        other(randomImage(width, height, 2)),
        mask(randomMask(maskWidth, maskHeight, 3, {0, 0, 90, 255, 255})) {
    // expectedAt() places nodes 8 mask pixels apart, so dividing by 9 leaves the grid short: a
    // mask 120 wide gets 14 nodes, the last at 104, and positions beyond it repeat that node.
    EXPECT_EQ(grid.nodes.allocate(maskWidth / 9 + 1, maskHeight / 9 + 1), Status::kOk);
    std::mt19937 random(4);
    std::generate_n(grid.nodes.data(), grid.nodes.width() * grid.nodes.height(),
                    [&] { return static_cast<int>(random() % 401) - 200; });
  }

  int expectedAt(const ImageRect& rect, int x, int y, int unwritten) const {
    if (!rect.contains(x, y)) return unwritten;
    const float ratio = static_cast<float>(mask->width) / static_cast<float>(base->width);
    // The ramp rises from 0 at the rectangle's edge to 256 at 200 pixels inside. At distance 100
    // it is 128, and a mask sample of 255 then weighs 255 * 128 >> 8 = 127.
    const int ramp = 256 * std::min({x - rect.left, rect.right - x, y - rect.top, rect.bottom - y, 200}) / 200;
    const int weight = interpolate<uint8_t>(mask->luma(), ratio * x, ratio * y) * ramp >> 8;
    if (weight == 0) return unwritten;
    // The grid starts at the rectangle's corner, while the mask is sampled from the image's
    // origin.
    const int offset = interpolate(grid.nodes.view(), ratio * (x - rect.left) / 8, ratio * (y - rect.top) / 8);
    // The offset is clamped before mixing: with weight 127, base 100, other 250 and offset 20, 270
    // becomes 255 and the result is (129 * 100 + 127 * 255) >> 8 = 176.
    return ((256 - weight) * base->luma().at(x, y) + weight * std::clamp(other->luma().at(x, y) + offset, 0, 255)) >> 8;
  }

  Status blend(Plane<const uint8_t> under, const ImageRect* rect, Plane<uint8_t> destination) const {
    return blendFusion(kHeap, grid, under, other->luma(), rect, destination, mask->luma());
  }

  TestImage base, other, mask;
  CellGrid grid;
};

TEST(Blend, MatchesThePerPixelFormula) {
  struct Case {
    int width, height, maskWidth, maskHeight;
    ImageRect rect;
  };
  // The first rectangle is large enough for the ramp to reach 256, the second mask is larger than
  // its image, and the third has a single pixel that all lookups repeat.
  for (const Case& c : {Case{467, 431, 120, 90, {5, 3, 467, 430}}, Case{61, 45, 150, 113, {0, 0, 61, 45}},
                        Case{40, 13, 1, 1, {1, 1, 39, 12}}}) {
    const BlendScene scene(c.width, c.height, c.maskWidth, c.maskHeight);
    const TestImage frame = scene.base.clone();
    ASSERT_EQ(scene.blend(frame->luma(), &c.rect, frame->luma()), Status::kOk);
    EXPECT_TRUE(maskIs(frame->luma(),
                       [&](int x, int y) { return scene.expectedAt(c.rect, x, y, scene.base->luma().at(x, y)); }));
    EXPECT_TRUE(frame.paddingIntact());

    const TestImage separate = flatMask(c.width, c.height, 17);
    ASSERT_EQ(scene.blend(scene.base->luma(), nullptr, separate->luma()), Status::kOk);
    // A null rectangle means a margin of 7. For the image 13 high that gives rows 7 to 6, so
    // nothing is written and all of it stays 17.
    EXPECT_TRUE(maskIs(separate->luma(), [&](int x, int y) {
      return scene.expectedAt({7, 7, c.width - 7, c.height - 7}, x, y, 17);
    }));
  }
}

TEST(Blend, NeedsNoThreadsAndWritesNothingWithoutMemory) {
  const BlendScene scene(80, 60, 20, 15);
  const TestImage threaded = scene.base.clone();
  ASSERT_EQ(scene.blend(threaded->luma(), nullptr, threaded->luma()), Status::kOk);
  const ThreadStartFault noThreads;
  failEachAllocation([&](const AllocationFault& fault) {
    const TestImage frame = scene.base.clone();
    const Status status = scene.blend(frame->luma(), nullptr, frame->luma());
    EXPECT_EQ(status, fault.struck() ? Status::kOutOfMemory : Status::kOk);
    // A failed blend must leave the frame as it was, so no pixel may be written while an
    // allocation can still fail.
    EXPECT_TRUE(imagesMatch(*frame, fault.struck() ? *scene.base : *threaded));
  });
}

TEST(CameraGlyph, FillsItsBoxInTheCornerAndTouchesNothingElse) {
  const std::pair<CameraLetter, InclusiveRect> letters[] = {{CameraLetter::kWide, {24, 35, 103, 95}},
                                                            {CameraLetter::kTele, {40, 35, 87, 96}},
                                                            {CameraLetter{7}, {31, 25, 90, 98}}};
  for (const auto& [letter, box] : letters) {
    TestImage frame(320, 240, ZQ_COLOR_FMT_NV21);
    drawCameraGlyph(*frame.fill(5), 100 - 120, 100 - 160, letter);
    // Starts inside out, so the first drawn pixel sets all four sides, and a glyph that draws
    // nothing fails the comparison.
    InclusiveRect drawn{999, 999, 0, 0};
    for (int y = 0; y < 240; ++y) {
      for (int x = 0; x < 320; ++x) {
        if (frame->luma().at(x, y) == 5) continue;
        ASSERT_GE(frame->luma().at(x, y), 121);
        drawn = {std::min(drawn.left, x), std::min(drawn.top, y), std::max(drawn.right, x), y};
      }
    }
    EXPECT_EQ(drawn, (InclusiveRect{151 + box.left, 71 + box.top, 151 + box.right, 71 + box.bottom}));
    EXPECT_EQ(countOf(frame->chroma(), 5), 320 * 120);
    if (letter == CameraLetter::kWide) {
      EXPECT_GT(countOf(frame->luma(), 122), 0) << "the faintest edges of the W";
    }
  }
}

TEST(CameraGlyph, IsClippedToSmallImagesAndSkipsGrayOnes) {
  TestImage small(100, 30, ZQ_COLOR_FMT_NV12, 4);
  drawCameraGlyph(*small.fill(0), 0, 15, CameraLetter::kUltraWide);
  EXPECT_GT(countOf(small->luma(), 255), 0);
  EXPECT_EQ(countOf(small->luma().crop({16, 0, 100, 30}), 255), 0);
  EXPECT_TRUE(small.paddingIntact());
  // Column 37 of the cell, inside the U's left stroke, is the last drawn into an image 88 wide.
  TestImage narrow(88, 138, ZQ_COLOR_FMT_NV21);
  drawCameraGlyph(*narrow.fill(0), 0, -25, CameraLetter::kUltraWide);
  // The stroke covers part of the column's height, so the count of zeros lies strictly between 0
  // and 138.
  EXPECT_GT(countOf(narrow->luma().crop({37, 0, 38, 138}), 0), 0);
  EXPECT_LT(countOf(narrow->luma().crop({37, 0, 38, 138}), 0), 138);
  EXPECT_EQ(countOf(narrow->luma().crop({38, 0, 88, 138}), 0), 50 * 138);
  const TestImage gray = flatMask(200, 200, 0);
  drawCameraGlyph(*gray, 0, 0, CameraLetter::kWide);
  EXPECT_EQ(countOf(gray->luma(), 0), 200 * 200);
}

}  // namespace
}  // namespace zelvorin::fusion
