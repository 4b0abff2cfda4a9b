#include "fusion/stages/face_mask_stage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "fusion/masks/mask.h"
#include "tests/support/faults.h"
#include "tests/support/images.h"

namespace zelvorin::fusion {
namespace {

using test::TestImage;

constexpr int kCell = 80;
constexpr int kColumns = 5;

// Noisy discs of skin on a grid, each with a dark spot in its middle.
struct GroupPicture {
  explicit GroupPicture(int count) {
    faces.count = count;
    faces.codes.fill(1);
    for (int i = 0; i < count; ++i) {
      const int left = i % kColumns * kCell + 16, top = i / kColumns * kCell + 16;
      faces.rects[i] = {left, top, left + 47, top + 47};
    }
    std::mt19937 random(1);
    for (int y = 0; y < image->height; ++y) {
      for (int x = 0; x < image->width; ++x) {
        const double radius = std::hypot(x % kCell - 40, y % kCell - 40);
        const bool skin = radius < 27 && radius > 4;
        image->luma().at(x, y) = (skin ? 160 : 60) + random() % 12;
        image->chroma().at(x, y / 2) = (skin ? 150 : 100) + random() % 4;
      }
    }
  }

  TestImage image{kColumns * kCell, 4 * kCell, ZQ_COLOR_FMT_NV12, 3};
  FaceBlock faces;
};

int setPixels(const TestImage& mask) {
  return countPixels(mask->luma(), [](uint8_t value) { return value == kMaskSet; });
}

TEST(FaceMaskStage, MasksEveryFaceOfEveryGroupAndNoOther) {
  for (const int count : {1, 3, 5, 9, 20}) {
    GroupPicture picture(count);
    TestImage mask(100, 80);
    // The detector confirms no such disc, so their rectangles are used as they came.
    computeFaceRegionMask(kHeap, picture.faces, *picture.image, picture.image->bounds(), *mask.fill(7));
    for (int cell = 0; cell < kMaxFaces; ++cell) {
      const int x = cell % kColumns * 20, y = cell / kColumns * 20;
      EXPECT_EQ(mask->luma().at(x + 10, y + 10), cell < count ? 255 : 0) << count << " " << cell;
      EXPECT_EQ(mask->luma().at(x + 1, y + 1), 0) << count << " " << cell;
    }
  }
}

TEST(FaceMaskStage, StretchesTheRegionOverTheMask) {
  GroupPicture picture(7);
  TestImage mask(160, 160);
  ASSERT_EQ(buildFaceMask(kHeap, *picture.image, {kCell, kCell, 2 * kCell, 2 * kCell}, picture.faces, *mask),
            Status::kOk);
  EXPECT_NEAR(setPixels(mask), 3.14 * 54 * 54, 900);
}

TEST(FaceMaskStage, LeavesTheMaskAloneWithoutFaces) {
  GroupPicture picture(0);
  TestImage mask(8, 8);
  computeFaceRegionMask(kHeap, picture.faces, *picture.image, picture.image->bounds(), *mask.fill(255));
  EXPECT_EQ(setPixels(mask), 64);
}

TEST(FaceMaskStage, LosesAtMostOneGroupToAFailedAllocationOrThread) {
  const GroupPicture picture(2);
  const auto maskedFaces = [&] {
    TestImage mask(100, 80);
    if (failed(buildFaceMask(kHeap, *picture.image, picture.image->bounds(), picture.faces, *mask))) return -1;
    return (mask->luma().at(10, 10) + mask->luma().at(30, 10)) / 255;
  };
  test::failEachAllocation([&](const test::AllocationFault&) { EXPECT_NE(maskedFaces(), 0); });
  for (int thread = 0; thread < 2; ++thread) {  // one for each group
    const test::ThreadStartFault fault(thread);
    EXPECT_EQ(maskedFaces(), 1) << thread;
  }
}

}  // namespace
}  // namespace zelvorin::fusion
