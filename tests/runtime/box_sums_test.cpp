/*
 * Compares BoxSums, which yields its sums row by row from a chosen first row, with sums added up
 * pixel by pixel.
 */
#include "runtime/box_sums.h"

#include <gtest/gtest.h>

#include "tests/support/images.h"

namespace zelvorin {
namespace {

template <typename Sum, typename Term>
void expectBruteForceSums(int width, int height, int radius, int firstRow) {
  const test::TestImage image = test::randomImage(width, height, 5, ZQ_COLOR_FMT_GRAY, 3);
  const Plane<const uint8_t> source = image->luma();
  BoxSums<Sum, Term> sums;
  ASSERT_EQ(sums.start(source, radius, firstRow), Status::kOk);
  for (int y = firstRow; y < height; ++y) {
    const Sum* row = sums.nextRow();
    for (int x = 0; x < width; ++x) {
      uint32_t expected = 0;
      for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
          // Clamping repeats the edge pixels: column -2 reads column 0.
          expected += Term{}(source.at(clampIndex(x + dx, width), clampIndex(y + dy, height)));
        }
      }
      ASSERT_EQ(row[x], expected) << "radius " << radius << " at " << x << ", " << y;
    }
  }
}

TEST(BoxSums, MatchBruteForceWithReplicatedEdges) {
  // Radius 7 is the largest whose plain sums fit 16 bits: 15 * 15 * 255 = 57375, while radius 8
  // could reach 17 * 17 * 255 = 73695.
  for (int radius : {0, 1, 2, 3, 5, 7}) expectBruteForceSums<uint16_t, PixelValue>(37, 19, radius, 0);
  for (int radius : {8, 10, 15}) expectBruteForceSums<uint32_t, PixelSquare>(41, 23, radius, 9);
  expectBruteForceSums<uint32_t, PixelValue>(1, 2, 15, 1);
}

}  // namespace
}  // namespace zelvorin
