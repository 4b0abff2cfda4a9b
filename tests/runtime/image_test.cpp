/*
 * Tests how planar images are laid out and created, how they are copied whole, by rectangle, by
 * region and around a rectangle, and how two-dimensional arrays are allocated. Many sources hold
 * numbered bytes, so an expected value tells which row and column it came from. Outputs start as
 * zeros, which shows what a copy left untouched, and the padding is checked separately.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "runtime/array2d.h"
#include "runtime/image_copy.h"
#include "tests/support/faults.h"
#include "tests/support/images.h"

namespace zelvorin {
namespace {

using test::TestImage;
using Bytes = std::vector<int>;

// Each byte of a plane is 10 * row + column, plus 1 so that 0 means unwritten.
TestImage numbered(int width, int height, uint32_t format, int padding = 0) {
  // Rows longer than ten bytes share values with the next: 11 is column 10 of row 0 and column 0
  // of row 1.
  TestImage image(width, height, format, padding);
  for (int i = 0; i < 3; ++i) {
    const Plane<uint8_t> plane = image->bytes(i);
    for (int y = 0; y < plane.height; ++y) std::iota(plane.row(y), plane.row(y) + plane.width, 10 * y + 1);
  }
  return image;
}

Bytes rowOf(const TestImage& image, int plane, int y) {
  const Plane<uint8_t> bytes = image->bytes(plane);
  return {bytes.row(y), bytes.row(y) + bytes.width};
}

TEST(PlanarImage, PlanesLieBackToBackAndAreZeroed) {
  struct Case {
    uint32_t format;
    std::array<int, 3> pitches, offsets;
  };
  // For format 1541 a luma row of 5 bytes takes a pitch of 8, so chroma starts at 8 * 5 = 40. The
  // third plane follows at 48, after two rows of 4 bytes: half of the odd height, rounded down. An
  // offset of -1 marks an absent plane.
  for (const Case& c : {Case{769, {16, 0, 0}, {0, -1, -1}},
                        {772, {20, 0, 0}, {0, -1, -1}},
                        {1288, {12, 0, 0}, {0, -1, -1}},
                        {1541, {8, 4, 4}, {0, 40, 48}},
                        {1538, {8, 8, 8}, {0, 40, 56}},
                        {1543, {8, 4, 4}, {0, 40, 60}},
                        {1540, {8, 8, 8}, {0, 40, 80}},
                        {2050, {8, 8, 0}, {0, 40, -1}}}) {
    OwnedImage image;
    ASSERT_EQ(image.create(5, 5, c.format), Status::kOk);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(image->pitch[i], c.pitches[i]) << c.format;
      EXPECT_EQ(image->plane[i] != nullptr ? image->plane[i] - image->plane[0] : -1, c.offsets[i]) << c.format;
    }
    EXPECT_TRUE(test::imagesMatch(*image, *TestImage(5, 5, c.format)));
  }
}

TEST(PlanarImage, FailedCreationLeavesNothing) {
  OwnedImage image;
  for (const uint32_t format : {513, 773, 1545, 1794, 2052})
    EXPECT_EQ(image.create(4, 4, format), Status::kUnsupported);
  EXPECT_EQ(image.create(-4, -4), Status::kBadArgument);
  // The product is 2^32, which 32-bit arithmetic would wrap to 0, so a size computed that way
  // would seem to fit.
  EXPECT_EQ(image.create(65536, 65536), Status::kOutOfMemory);
  EXPECT_EQ(image.create(INT32_MAX, 1, 770), Status::kOutOfMemory);
  EXPECT_FALSE(image);
  const auto attempt = [](const test::AllocationFault& fault) {
    const Status status = OwnedImage().create(8, 8);
    EXPECT_EQ(status, fault.struck() ? Status::kOutOfMemory : Status::kOk);
  };
  // A creation allocates twice: the runs with fault 0 and fault 1 fail, and the third run meets no
  // fault.
  EXPECT_EQ(test::failEachAllocation(attempt), 2);
}

TEST(ImageCopy, WholeImagesOfEveryFamilyLeavePaddingAlone) {
  for (const uint32_t format : {769, 770, 1025, 1285, 1537, 1538, 1539, 1540, 1793, 2049, 2051}) {
    const TestImage source = test::randomImage(7, 5, 1, format, 1);
    // The source has padding 1, so the copies cover both equal and differing padding.
    for (const int padding : {0, 1, 6}) {
      const TestImage copy(7, 5, format, padding);
      ASSERT_EQ(copyPlanarImage(copy.get(), source.get()), Status::kOk);
      EXPECT_TRUE(test::imagesMatch(*copy, *source) && copy.paddingIntact()) << format;
    }
    EXPECT_EQ(copyPlanarImage(TestImage(7, 6, format, 1).get(), source.get()), Status::kBadArgument);
  }
}

TEST(ImageCopy, LargePlanesAreCopiedInBandsUnlessTheyOverlap) {
  const TestImage source = test::randomImage(1030, 1027, 1);
  for (const int padding : {0, 3}) {
    const TestImage copy(1030, 1027, ZQ_COLOR_FMT_GRAY, padding);
    ASSERT_EQ(copyPlanarImage(copy.get(), source.get()), Status::kOk);
    EXPECT_TRUE(test::imagesMatch(*copy, *source) && copy.paddingIntact());
  }
  const TestImage scrolled = source.clone();
  // The image moves down by one row within itself. Copied from the top, each row would overwrite
  // the next before that was read, so the result is checked against the untouched source.
  const ImageRect from = {0, 0, 1030, 1026}, to = {0, 1, 1030, 1027};
  ASSERT_EQ(copyPlanarImageRect(scrolled.get(), &to, scrolled.get(), &from), Status::kOk);
  EXPECT_TRUE(test::planesMatch(scrolled->luma().crop(to), source->luma().crop(from)));
}

TEST(ImageCopy, WholeImagesMayDifferInSizeWhereTheirRowsLineUp) {
  struct Case {
    uint32_t format;
    int width, height, padding;
    Bytes lastRow;  // of the last plane; none for a refusal
  };
  // Padding decides as well as size: an NV21 image of 2 by 4 is accepted with padding 4 and
  // refused with none. Where the output is wider than the 4 source columns, the rest stays zero,
  // as in 11 to 14 followed by two zeros.
  for (const Case& c : {Case{ZQ_COLOR_FMT_NV21, 2, 4, 4, {11, 12}},
                        {ZQ_COLOR_FMT_NV21, 6, 4, 0, {11, 12, 13, 14, 0, 0}},
                        {ZQ_COLOR_FMT_NV21, 2, 4, 0, {}},
                        {ZQ_COLOR_FMT_GRAY, 3, 2, 0, {11, 12, 13}},
                        {ZQ_COLOR_FMT_GRAY, 5, 4, 1, {31, 32, 33, 34, 0}},
                        {ZQ_COLOR_FMT_GRAY, 3, 2, 4, {}}}) {
    const TestImage source = numbered(4, 4, c.format, 2), out(c.width, c.height, c.format, c.padding);
    ASSERT_EQ(copyPlanarImage(out.get(), source.get()), c.lastRow.empty() ? Status::kBadArgument : Status::kOk);
    if (c.lastRow.empty()) continue;
    const int plane = c.format == ZQ_COLOR_FMT_GRAY ? 0 : 1;
    EXPECT_EQ(rowOf(out, plane, out->bytes(plane).height - 1), c.lastRow);
    EXPECT_TRUE(out.paddingIntact());
  }
}

TEST(ImageCopy, BadRectanglesAreRefused) {
  const TestImage source = numbered(8, 8, ZQ_COLOR_FMT_NV21), out(8, 8, ZQ_COLOR_FMT_NV21);
  const ImageRect good = {0, 0, 4, 4};
  // In turn these pass the right edge at 8, start left of the image, are a row taller than the
  // good rectangle, and run backwards.
  for (const ImageRect& bad : {ImageRect{5, 0, 9, 4}, {-1, 0, 3, 4}, {0, 0, 4, 5}, {4, 4, 0, 0}}) {
    EXPECT_EQ(copyPlanarImageRect(out.get(), &bad, source.get(), &good), Status::kBadArgument);
    EXPECT_EQ(copyPlanarImageRegion(out.get(), &good, source.get(), &bad), Status::kBadArgument);
  }
  // The output still equals a new image, so a refusal must come before the first byte is written.
  EXPECT_TRUE(test::imagesMatch(*out, *TestImage(8, 8, ZQ_COLOR_FMT_NV21)));
  const TestImage packed(4, 4, 1285);
  EXPECT_EQ(copyPlanarImageRegion(packed.get(), nullptr, packed.get(), nullptr), Status::kUnsupported);
}

TEST(ImageCopy, RegionsKeepChromaInItsSlots) {
  struct Case {
    uint32_t format;
    int sourceWidth, from, to, width, plane;
    Bytes expected;
  };
  // Chroma bytes lie in pairs, and a byte must keep its place in the pair. In the first case
  // output column 3 lines up with source column 4, but an odd column needs an odd one, so it takes
  // column 5, value 6, and output column 4 takes column 4, value 5. In the third, source columns 2
  // to 5 land at 2 to 5, their pairs intact.
  for (const Case& c : {Case{2050, 10, 4, 3, 5, 1, {0, 0, 0, 6, 5, 8, 7, 10}},
                        {2050, 9, 4, 3, 5, 1, {0, 0, 0, 6, 5, 8, 7, 0}},  // the last byte's source is beyond the row
                        {2050, 10, 3, 2, 4, 1, {0, 0, 3, 4, 5, 6, 0, 0}},
                        {1537, 10, 3, 1, 6, 1, {0, 2, 3, 0}},
                        {1283, 6, 2, 1, 3, 0, {0, 0, 7, 6, 5, 8, 11, 10, 0, 0, 0, 0, 0, 0, 0, 0}},
                        {1281, 6, 1, 0, 3, 0, {3, 2, 5, 4, 7, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}}) {
    const TestImage source = numbered(c.sourceWidth, 2, c.format), out(8, 2, c.format);
    const ImageRect from = {c.from, 0, c.from + c.width, 2}, to = {c.to, 0, c.to + c.width, 2};
    ASSERT_EQ(copyPlanarImageRegion(out.get(), &to, source.get(), &from), Status::kOk);
    EXPECT_EQ(rowOf(out, c.plane, 0), c.expected) << c.format;
  }
}

TEST(ImageCopy, AnOddTopStartsChromaAtTheNextRowOnlyForRegions) {
  const TestImage source = numbered(4, 6, ZQ_COLOR_FMT_NV12);
  const ImageRect from = {0, 2, 4, 5}, to = {0, 1, 4, 4};
  // The target's top is 1, so the rectangle copy puts chroma in row 1 / 2 = 0 and the region copy
  // in (1 + 1) / 2 = 1. Both read source chroma row 2 / 2 = 1, and three luma rows bring one
  // chroma row.
  for (const auto& [copy, chromaRow] : {std::pair{&copyPlanarImageRect, 0}, {&copyPlanarImageRegion, 1}}) {
    const TestImage out(4, 6, ZQ_COLOR_FMT_NV12);
    ASSERT_EQ(copy(out.get(), &to, source.get(), &from), Status::kOk);
    EXPECT_EQ(rowOf(out, 0, 1), rowOf(source, 0, 2));
    for (int y = 0; y < 3; ++y) EXPECT_EQ(rowOf(out, 1, y), y == chromaRow ? rowOf(source, 1, 1) : Bytes(4));
  }
}

TEST(ImageCopy, OutsideRectCopiesTheFrameAndClips) {
  const TestImage source = numbered(6, 4, ZQ_COLOR_FMT_GRAY), out(6, 4, ZQ_COLOR_FMT_GRAY, 2);
  // Both rectangles reach past the 6 by 4 image and are clipped to it.
  const ImageRect inner = {2, 2, 4, 9}, outer = {1, 1, 50, 50};
  ASSERT_EQ(copyPlanarImageOutsideRect(out.get(), source.get(), &inner, &outer), Status::kOk);
  EXPECT_EQ(rowOf(out, 0, 0), Bytes(6));
  // Above the inner rectangle a row is copied over its full width, column 0 included, although the
  // outer one starts at column 1.
  EXPECT_EQ(rowOf(out, 0, 1), rowOf(source, 0, 1));
  // Beside the inner rectangle the outer one's left edge does count: column 0 stays 0, column 1
  // gets 32, columns 2 and 3 are spared, and 35 and 36 follow.
  EXPECT_EQ(rowOf(out, 0, 3), (Bytes{0, 32, 0, 0, 35, 36}));
  EXPECT_TRUE(out.paddingIntact());
}

TEST(Array2D, RowsAreZeroedAndConsecutive) {
  test::failEachAllocation([](const test::AllocationFault& fault) {
    int32_t** table = alloc2DInts(3, 5, kHeap);
    ASSERT_EQ(table == nullptr, fault.struck());
    if (table == nullptr) return;
    // Two rows of five lie between them, so the table is one run of 15 values that can be scanned
    // from its first row.
    EXPECT_EQ(table[2] - table[0], 10);
    EXPECT_EQ(std::count(table[0], table[0] + 15, 0), 15);
    free2DInts(table, 3, kHeap);
  });
  // A table without rows can still be freed.
  free2DBytes(alloc2DBytes(0, 5, kHeap), 0, kHeap);
  EXPECT_EQ(alloc2DBytes(65536, 65536, kHeap), nullptr);
}

}  // namespace
}  // namespace zelvorin
