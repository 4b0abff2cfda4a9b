/*
 * Checks the grid of brightness offsets that brings one image to the level of another. The offsets
 * are measured in cells around nodes 8 pixels apart, then interpolated between the nodes and added
 * to the image in place, at its own size or another. The tests cover a smooth difference, the
 * limit on single offsets with the exception for black cells, and saturation.
 */
#include "fusion/cell_grid.h"

#include "tests/support/images.h"

namespace zelvorin::fusion {
namespace {

using test::planesMatch;
using test::TestImage;

// At 85 by 59 pixels, neither side is a multiple of the node spacing of 8.
constexpr ImageRect kRect = {5, 3, 90, 62};

TEST(CellGrid, EvensOutASmoothBrightnessDifferenceInsideItsRectangle) {
  TestImage reference(96, 64, ZQ_COLOR_FMT_GRAY, 3);
  TestImage other(96, 64, ZQ_COLOR_FMT_GRAY, 5);
  const test::WaveTexture texture;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 96; ++x) {
      const int level = 60 + static_cast<int>(texture(x, y) / 2);
      reference->luma().at(x, y) = static_cast<uint8_t>(level);
      // Inside the rectangle the difference runs from 1 - 20 = -19 to 22 - 1 = 21 levels.
      other->luma().at(x, y) = static_cast<uint8_t>(level + x / 4 - y / 3);
    }
  }
  const TestImage before = other.clone();
  CellGrid grid;
  ASSERT_EQ(cellStatsAlloc(kHeap, reference->luma(), other->luma(), kRect, grid), Status::kOk);
  addUpsampledGrid(grid, other->luma(), kRect);

  // Of up to 21 levels there remain two roundings, and the bias of the one-sided windows at the edges.
  EXPECT_TRUE(planesMatch(other->luma().crop(kRect), reference->luma().crop(kRect), 3));
  // Once the rectangle is restored, the whole image must equal the copy, which shows that nothing
  // outside it was written.
  copyPlane(before->luma().crop(kRect), other->luma().crop(kRect));
  EXPECT_TRUE(planesMatch(other->luma(), before->luma()));
}

TEST(CellGrid, LimitsLocalOffsetsAndIgnoresBlackCells) {
  TestImage reference(160, 160);
  TestImage other(160, 160);
  reference.fill(110);
  other.fill(100);
  // Node 2 sits at pixel 16, so its cell covers pixels 12 to 19. The difference of 110 - 20 = 90
  // is limited to 60.
  fillPlane(other->luma().crop({12, 12, 20, 20}), 20);
  fillPlane(other->luma().crop({28, 12, 36, 20}), 0);
  fillPlane(other->luma().crop({44, 12, 52, 20}), 0);
  // One pixel above 0 is enough for the cell to count: node 6 gets the limit of 60, while the
  // wholly black cell of node 4 gets 0.
  other->luma().at(47, 15) = 5;  // hardly black, but not black
  CellGrid grid;
  ASSERT_EQ(cellStatsAlloc(kHeap, reference->luma(), other->luma(), other->bounds(), grid), Status::kOk);
  EXPECT_EQ(grid.nodes.row(2)[2], 60);
  EXPECT_EQ(grid.nodes.row(2)[3], 10);
  EXPECT_EQ(grid.nodes.row(2)[4], 0);
  EXPECT_EQ(grid.nodes.row(2)[6], 60);
  EXPECT_EQ(grid.nodes.row(20)[20], 10);
  // Of 21 by 21 nodes, 438 have 10, two have 60 and one has 0. That is 4500 / 441, about 10.2.
  EXPECT_EQ(meanAbsoluteOffset(grid), 10);
}

TEST(CellGrid, AddsTheSameFieldAtAnotherSizeAndSaturates) {
  CellGrid grid;
  ASSERT_EQ(grid.nodes.allocate(9, 7), Status::kOk);
  // Interpolating between nodes reproduces a linear field exactly, so the same formula serves for
  // the pixels in between. It is steep enough to pass both ends of the range: 128 + 5 * 63 is
  // above 255 and 128 - 6 * 47 below 0.
  const auto offsetAt = [](double x, double y) { return 5 * x - 6 * y; };
  for (int row = 0; row < 7; ++row) {
    for (int column = 0; column < 9; ++column)
      grid.nodes.row(row)[column] = static_cast<int>(offsetAt(8 * column, 8 * row));
  }

  for (const double scale : {1.0, 0.5, 1.5}) {
    TestImage image(static_cast<int>(64 * scale), static_cast<int>(48 * scale));
    image.fill(128);
    if (scale == 1) {
      addUpsampledGrid(grid, image->luma(), image->bounds());
    } else {
      // The rectangle and size stay those of the 64 by 48 image the grid belongs to; the scale
      // follows from the image passed in.
      addUpsampledGridScaled(grid, image->luma(), {0, 0, 64, 48}, 64, 48);
    }
    for (int y = 0; y < image->height; ++y) {
      for (int x = 0; x < image->width; ++x) {
        ASSERT_NEAR(image->luma().at(x, y), std::clamp(128 + offsetAt(x / scale, y / scale), 0.0, 255.0), 1.001)
            << scale;
      }
    }
  }

  // A taller aspect runs out of nodes, and repeats their last row.
  TestImage tall(64, 96);
  addUpsampledGridScaled(grid, tall.fill(128)->luma(), {0, 0, 64, 48}, 64, 48);
  // This gives 128 + 280 - 288 = 120. Stretching the field to the height would put row 95 at 47.5
  // and give 123.
  EXPECT_EQ(tall->luma().at(56, 95), 128 + offsetAt(56, 48));
}

}  // namespace
}  // namespace zelvorin::fusion
