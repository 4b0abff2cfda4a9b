#include "fusion/stages/face_mask_stage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "fusion/masks/mask.h"
#include "tests/fusion/masks/test_masks.h"
#include "tests/support/faults.h"
#include "tests/support/images.h"

namespace zelvorin::fusion {
namespace {

using test::reducedIndex;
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

// The first faces of a block of `count`, in order, go to the first group, and so on; every group is one run.
struct GroupRun {
  int first, count;
};

GroupRun groupOf(int group, int count) {
  const auto size = [&](int g) { return count / 4 + (g < count % 4 ? 1 : 0); };
  int first = 0;
  for (int g = 0; g < group; ++g) first += size(g);
  return {first, size(group)};
}

TEST(FaceMaskStage, SplitsTheFacesIntoAtMostFourRunsOfAlmostEqualLength) {
  for (const int count : {3, 4, 5, 9}) {
    const GroupPicture picture(count);
    for (int group = 0; group < std::min(count, 4); ++group) {
      const test::ThreadStartFault fault(group);  // the group's faces are left out
      TestImage mask(100, 80);
      ASSERT_EQ(buildFaceMask(kHeap, *picture.image, picture.image->bounds(), picture.faces, *mask), Status::kOk);
      const GroupRun lost = groupOf(group, count);
      for (int face = 0; face < count; ++face) {
        const bool masked = face < lost.first || face >= lost.first + lost.count;
        EXPECT_EQ(mask->luma().at(face % kColumns * 20 + 10, face / kColumns * 20 + 10), masked ? 255 : 0)
            << count << " faces, group " << group << ", face " << face;
      }
    }
  }
}

// A noisy disc of skin in the middle of the frame, and its face.
struct FacePicture {
  FacePicture(int width, int height) : image(width, height, ZQ_COLOR_FMT_NV12) {
    const int radius = height / 4, half = radius * 8 / 9;
    faces.count = 1;
    faces.codes.fill(1);
    faces.rects[0] = {width / 2 - half, height / 2 - half, width / 2 + half, height / 2 + half};
    std::mt19937 random(1);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const bool skin = std::hypot(x - width / 2, y - height / 2) < radius;
        image->luma().at(x, y) = (skin ? 160 : 60) + random() % 12;
        image->chroma().at(x, y / 2) = (skin ? 150 : 100) + random() % 4;
      }
    }
  }

  TestImage image;
  FaceBlock faces;
};

// Whether a mask of the frame's size could be a stretch of one reduced by `factor`: whether all its pixels that the
// nearest-neighbour resize takes from one reduced pixel are alike.
bool stretchedFrom(const TestImage& mask, int factor) {
  const int width = mask->width / factor, height = mask->height / factor;
  std::vector<int> seen(static_cast<size_t>(width) * height, -1);
  for (int y = 0; y < mask->height; ++y) {
    for (int x = 0; x < mask->width; ++x) {
      int& value = seen[static_cast<size_t>(reducedIndex(y, height, mask->height)) * width +
                        reducedIndex(x, width, mask->width)];
      if (value < 0) value = mask->luma().at(x, y);
      if (value != mask->luma().at(x, y)) return false;
    }
  }
  return true;
}

// The face regions are found at the frame's size divided by the least power of 2, from 2 on, that leaves at most
// 640000 pixels.
TEST(FaceMaskStage, ReducesTheFrameToAtMost640000Pixels) {
  struct Case {
    int width, height, factor;
  };
  for (const Case c : {Case{400, 320, 2}, Case{1600, 1600, 2}, Case{1601, 1600, 4}, Case{4000, 3000, 8}}) {
    const FacePicture picture(c.width, c.height);
    TestImage mask(c.width, c.height);
    ASSERT_EQ(buildFaceMask(kHeap, *picture.image, picture.image->bounds(), picture.faces, *mask), Status::kOk);
    EXPECT_GT(setPixels(mask), c.height * c.height / 8) << c.width << " x " << c.height;
    EXPECT_TRUE(stretchedFrom(mask, c.factor)) << c.width << " x " << c.height;
    EXPECT_FALSE(stretchedFrom(mask, 2 * c.factor)) << c.width << " x " << c.height;
  }
}

// On a frame that is skin all over, every face fills a box around it.
TEST(FaceMaskStage, ClosesTheHolesOfEachFourConnectedRegion) {
  TestImage frame(400, 320, ZQ_COLOR_FMT_NV12);
  std::mt19937 random(1);
  for (int y = 0; y < 320; ++y) {
    for (int x = 0; x < 400; ++x) {
      frame->luma().at(x, y) = 160 + random() % 12;
      frame->chroma().at(x, y / 2) = 150 + random() % 4;
    }
  }
  const auto maskOf = [&](std::span<const InclusiveRect> rects) {
    FaceBlock faces;
    faces.count = static_cast<int32_t>(rects.size());
    faces.codes.fill(1);
    std::copy(rects.begin(), rects.end(), faces.rects.begin());
    TestImage mask(200, 160);  // as reduced
    EXPECT_EQ(buildFaceMask(kHeap, *frame, frame->bounds(), faces, *mask), Status::kOk);
    return mask;
  };
  const auto boxOf = [](const TestImage& mask) {
    InclusiveRect box = {mask->width, mask->height, -1, -1};
    for (int y = 0; y < mask->height; ++y) {
      for (int x = 0; x < mask->width; ++x) {
        if (mask->luma().at(x, y) == kMaskSet)
          box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x), y};
      }
    }
    return box;
  };

  // Four boxes around an opening, the upper, left, right and lower one. Their corners touch either along an edge, so
  // that they make one region, or only diagonally, so that they make four and none encloses anything.
  for (const bool joined : {true, false}) {
    const int shift = joined ? 2 : 0;
    const InclusiveRect faces[] = {{106, 48, 125, 67},
                                   {82 + shift, 86, 101 + shift, 105},
                                   {130 - shift, 86, 149 - shift, 105},
                                   {106, 124, 125, 143}};
    std::vector<InclusiveRect> boxes;
    TestImage expected(200, 160);
    expected.fill(kMaskClear);
    for (const InclusiveRect& face : faces) {
      const TestImage alone = maskOf({&face, 1});
      boxes.push_back(boxOf(alone));
      updatePixels(
          expected->luma(), [](uint8_t merged, uint8_t own) { return std::max(merged, own); }, alone->luma());
    }
    const InclusiveRect opening = {boxes[1].right + 1, boxes[0].bottom + 1, boxes[2].left - 1, boxes[3].top - 1};
    ASSERT_EQ(boxes[1].top, opening.top);
    ASSERT_EQ(boxes[1].right, joined ? boxes[0].left : boxes[0].left - 1);
    if (joined) fillPlane(expected->luma().crop(toExclusive(opening)), kMaskSet);
    EXPECT_TRUE(test::imagesMatch(*maskOf(faces), *expected)) << (joined ? "joined" : "touching diagonally");
  }
}

// Faces in cells of 80 x 80 of a frame that is skin all over, but for gaps between eight teeth at the top of some.
struct CombPicture {
  CombPicture() {
    std::mt19937 random(1);
    for (int y = 0; y < 480; ++y) {
      for (int x = 0; x < 640; ++x) {
        const int cx = x % kCombCell - 16, cy = y % kCombCell;
        const bool gap = combed(x / kCombCell, y / kCombCell) && cy < 45 && (cx < 0 || cx >= 48 || cx % 6 >= 3);
        image->luma().at(x, y) = (gap ? 60 : 160) + random() % 12;
        image->chroma().at(x, y / 2) = (gap ? 100 : 150) + random() % 4;
      }
    }
  }

  void addFace(int column, int row, int rise = 0, int size = 44) {
    const int left = column * kCombCell + 40 - size / 2, top = row * kCombCell + 20 - rise;
    faces.rects[faces.count++] = {left, top, left + size - 1, top + size - 1};
  }

  static bool combed(int column, int row) { return row == 0 || (row == 1 && column < 4) || row == 4; }

  static constexpr int kCombCell = 80;
  TestImage image{640, 480, ZQ_COLOR_FMT_NV12};
  FaceBlock faces;
};

// The hole closing has 99 labels, and a region whose first run finds none left keeps its holes. Every tooth of a comb
// and every plain face takes a label. So does each ring, a plain face over the teeth of a comb whose gaps it encloses.
TEST(FaceMaskStage, ClosesHolesOnlyInRegionsThatFoundALabel) {
  CombPicture picture;
  picture.faces.codes.fill(1);
  for (int cell = 0; cell < 12; ++cell) picture.addFace(cell % 8, cell / 8);  // combs of 8 teeth
  picture.addFace(6, 2);
  picture.addFace(7, 2);
  const int rings[] = {5, 2};  // the columns, met in this order
  for (const int column : rings) {
    picture.addFace(column, 4);
    picture.addFace(column, 4, 36, 40);
  }
  TestImage mask(320, 240);  // as reduced
  ASSERT_EQ(buildFaceMask(kHeap, *picture.image, picture.image->bounds(), picture.faces, *mask), Status::kOk);
  const Plane<const uint8_t> plane = mask->luma();

  // The runs that touch none above, in the order in which the labelling meets them: the rings' come 99th and 100th.
  constexpr int kRingsTop = 130;
  struct Run {
    int column, y;
  };
  std::vector<Run> firstRuns;
  for (int y = 0; y < plane.height; ++y) {
    for (int end = plane.width - 1; end >= 0; --end) {
      if (plane.at(end, y) != kMaskSet) continue;
      int start = end;
      bool above = y > 0 && plane.at(end, y - 1) == kMaskSet;
      for (; start > 0 && plane.at(start - 1, y) == kMaskSet; --start) {
        above |= y > 0 && plane.at(start - 1, y - 1) == kMaskSet;
      }
      if (!above) firstRuns.push_back({end / (CombPicture::kCombCell / 2), y});
      end = start;
    }
  }
  ASSERT_EQ(firstRuns.size(), 100u);
  ASSERT_LT(firstRuns[97].y, kRingsTop);
  ASSERT_GE(firstRuns[98].y, kRingsTop);
  ASSERT_EQ(firstRuns[98].column, rings[0]);
  ASSERT_EQ(firstRuns[99].column, rings[1]);

  // The pixels of a ring that it encloses along their row and their column but leaves clear.
  const auto openHoles = [&](int column) {
    const Plane<const uint8_t> ring = plane.crop({column * 40, kRingsTop, column * 40 + 40, 240});
    const auto set = [&](int x, int y) { return ring.at(x, y) == kMaskSet; };
    int open = 0;
    for (int y = 0; y < ring.height; ++y) {
      for (int x = 0; x < ring.width; ++x) {
        bool left = false, right = false, up = false, down = false;
        for (int u = 0; u < ring.width; ++u) (u < x ? left : right) |= u != x && set(u, y);
        for (int v = 0; v < ring.height; ++v) (v < y ? up : down) |= v != y && set(x, v);
        open += left && right && up && down && !set(x, y);
      }
    }
    return open;
  };
  EXPECT_EQ(openHoles(rings[0]), 0);
  EXPECT_GT(openHoles(rings[1]), 0);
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
