/*
 * Converts random images between YUV layouts and compares colours read back through colourAt,
 * which knows the byte order of each format under test. imageOf makes the images with different
 * padding for source and output, so a conversion has to follow both pitches. The remaining tests
 * cover refused conversions and the sizes, plane offsets and failures of initPlanarImage.
 */
#include "enhance/yuv_layout.h"

#include <gtest/gtest.h>

#include "tests/support/images.h"

namespace zelvorin::enhance {
namespace {

using test::TestImage;

TestImage imageOf(uint32_t format, int width, int padding) {
  // NV61 differs from NV16 just in the order of U and V within plane 1, so the same buffers serve.
  // The conversion test sets the real format on its own copy of the record.
  TestImage image(width, 4, format == kFormatNv61 ? ZQ_COLOR_FMT_NV16 : format, padding);
  return std::move(image.fillRandom(format));
}

// Y, U and V of the first pixel of a pair, read byte by byte from the format's layout.
std::array<int, 3> colourAt(const PlanarImage& image, uint32_t format, int pair, int y) {
  const auto byte = [&](int plane, int column, int row) { return int{image.bytes(plane).at(column, row)}; };
  // This is both the luma column of the pair's first pixel and the byte column of its interleaved
  // chroma: pair 3 has Y at 6 and chroma at 6 and 7.
  const int x = 2 * pair;
  switch (format) {
    case ZQ_COLOR_FMT_NV12: return {byte(0, x, y), byte(1, x, y / 2), byte(1, x + 1, y / 2)};
    case ZQ_COLOR_FMT_NV21: return {byte(0, x, y), byte(1, x + 1, y / 2), byte(1, x, y / 2)};
    case ZQ_COLOR_FMT_NV16: return {byte(0, x, y), byte(1, x, y), byte(1, x + 1, y)};
    case kFormatNv61: return {byte(0, x, y), byte(1, x + 1, y), byte(1, x, y)};
    case kFormatI422: return {byte(0, x, y), byte(1, pair, y), byte(2, pair, y)};
    // YUYV packs a pair into four bytes, Y U Y V, so pair 1 reads bytes 4, 5 and 7 and passes over
    // the second Y at 6.
    default: return {byte(0, 2 * x, y), byte(0, 2 * x + 1, y), byte(0, 2 * x + 3, y)};
  }
}

TEST(YuvLayout, ConversionsKeepTheColoursWhateverThePitches) {
  constexpr uint32_t kNv12 = ZQ_COLOR_FMT_NV12, kNv21 = ZQ_COLOR_FMT_NV21, kNv16 = ZQ_COLOR_FMT_NV16,
                     kYuyv = ZQ_COLOR_FMT_YUYV;
  for (const auto& [from, to] : {std::pair{kNv12, kNv21},
                                 {kNv21, kNv12},
                                 {kNv16, kFormatNv61},
                                 {kFormatNv61, kNv16},
                                 {kFormatI422, kNv12},
                                 {kFormatI422, kNv21},
                                 {kFormatI422, kYuyv},
                                 {kNv16, kNv12},
                                 {kNv16, kNv21},
                                 {kNv16, kYuyv},
                                 {kYuyv, kYuyv},
                                 {kFormatI422, kFormatI422}}) {
    // With the odd width 7, three pairs are compared and the last column is left out.
    for (const int width : {10, 7}) {
      const TestImage source = imageOf(from, width, 5), out = imageOf(to, width, 2);
      // The copied records point to the same pixels, so the conversion writes into out while the
      // format can be changed freely.
      PlanarImage sourceRecord = *source, outRecord = *out;
      sourceRecord.format = from;
      outRecord.format = to;
      ASSERT_EQ(convertYuvLayout(&outRecord, &sourceRecord), Status::kOk);
      // Even rows are compared because a 4:2:0 output has one chroma row for two luma rows: row 2
      // of NV16 must match chroma row 1 of NV12.
      for (const int y : {0, 2}) {
        for (int pair = 0; pair < width / 2; ++pair) {
          ASSERT_EQ(colourAt(*out, to, pair, y), colourAt(*source, from, pair, y)) << from << " to " << to;
        }
      }
      EXPECT_TRUE(out.paddingIntact());
    }
  }
}

TEST(YuvLayout, OtherPairsAreRefused) {
  const TestImage nv12(8, 4, ZQ_COLOR_FMT_NV12), i420(8, 4, ZQ_COLOR_FMT_I420), full(8, 4, ZQ_COLOR_FMT_YUV444P);
  EXPECT_EQ(convertYuvLayout(i420.get(), nv12.get()), Status::kBadArgument);
  EXPECT_EQ(convertYuvLayout(TestImage(8, 6, ZQ_COLOR_FMT_NV12).get(), nv12.get()), Status::kBadArgument);
  EXPECT_EQ(convertYuvLayout(full.get(), full.get()), Status::kUnsupported);
}

TEST(YuvLayout, InitRoundsDownToEvenSizes) {
  PlanarImage image;
  ASSERT_EQ(initPlanarImage(kHeap, 11, 5, kFormatI422, &image), Status::kOk);
  // 11 x 5 becomes 10 x 4, and the pitches are 10 and 5 rounded up to multiples of 4.
  EXPECT_EQ((std::array{image.width, image.height, image.pitch[0], image.pitch[2]}), (std::array{10, 4, 12, 8}));
  // Y takes 12 * 4 = 48 bytes and U takes 8 * 4 = 32, since 4:2:2 chroma keeps the full height.
  EXPECT_EQ(image.plane[2] - image.plane[0], 48 + 32);
  releasePlanarImage(kHeap, &image);
  EXPECT_EQ(image.plane[0], nullptr);
  EXPECT_EQ(initPlanarImage(kHeap, 8, 8, ZQ_COLOR_FMT_YUV444P, &image), Status::kUnsupported);
  EXPECT_EQ(initPlanarImage(kHeap, 0, 8, kFormatNv61, &image), Status::kBadArgument);
  // 60000 * 60000 is 3.6 billion, more than a 32-bit int holds. The size must fail as too large
  // and not wrap to a small allocation.
  EXPECT_EQ(initPlanarImage(kHeap, 60000, 60000, ZQ_COLOR_FMT_GRAY, &image), Status::kOutOfMemory);
  EXPECT_EQ(initPlanarImage(kHeap, INT32_MAX - 3, INT32_MAX, kFormatI422, &image), Status::kOutOfMemory);
}

}  // namespace
}  // namespace zelvorin::enhance
