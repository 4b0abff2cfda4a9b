/*
 * Checks how images are shrunk and converted to three bytes a pixel before stereo matching, along
 * with the integer square root. The downscaling is compared with a slow average over listed sample
 * positions, while the colour conversions are compared with fixed pixels worked out beforehand.
 * Expected bytes must match exactly, so the rounding is part of what is tested.
 */
#include "calib/disparity/stereo_input.h"

#include "tests/support/images.h"

namespace zelvorin::calib {
namespace {

using Bytes = std::vector<uint8_t>;
using Taps = std::vector<std::pair<int, int>>;

Taps squareOf(std::initializer_list<int> offsets) {
  Taps taps;
  for (const int y : offsets) {
    for (const int x : offsets) taps.emplace_back(x, y);
  }
  return taps;
}

TEST(StereoInput, DownscaleAveragesTheTapsOfEachFactor) {
  // The positions are offsets within one block. Factor 4 is the only one whose samples do not form
  // a square grid.
  const std::pair<int, Taps> cases[] = {
      {1, squareOf({0})},
      {2, squareOf({0, 1})},
      {3, squareOf({0, 2})},
      {4, {{1, 1}, {3, 1}, {0, 2}, {2, 2}}},
      {5, squareOf({0, 1, 2, 3, 4})},
      {6, squareOf({0, 2, 4})},
      {7, squareOf({0, 2, 4, 6})},
      {9, squareOf({0, 3, 6})},
  };
  constexpr int kWidth = 151;
  constexpr int kHeight = 19;
  for (const auto& [factor, taps] : cases) {
    for (const int channels : {1, 2, 3}) {
      const test::TestImage image = test::randomImage(kWidth * channels, kHeight, factor);
      Bytes expected;
      // Only whole blocks count: at factor 9 the 19 rows give two rows of output, and the last row
      // is dropped.
      for (int y = 0; y + factor <= kHeight; y += factor) {
        for (int x = 0; x + factor <= kWidth; x += factor) {
          for (int channel = 0; channel < channels; ++channel) {
            int sum = 0;
            for (const auto& [dx, dy] : taps) sum += image->luma().at((x + dx) * channels + channel, y + dy);
            // The reciprocal is cut to 12 bits, so nine samples of 255 give 2295 * 455 >> 12 =
            // 254, not 255.
            expected.push_back(sum * (4096 / taps.size()) >> 12);
          }
        }
      }
      Bytes small(expected.size());
      downscaleByFactor(image->plane[0], small.data(), kWidth, kHeight, factor, channels);
      EXPECT_EQ(small, expected) << "factor " << factor << ", channels " << channels;
    }
  }
}

TEST(StereoInput, EveryFormatBecomesThreeBytesAPixel) {
  const struct {
    uint32_t format;
    Bytes source;
    uint32_t resultFormat;
    Bytes pixel;
  } cases[] = {
      {ZQ_COLOR_FMT_GRAY, {10, 20, 30, 43}, ZQ_COLOR_FMT_RGB24, {25, 25, 25}},
      {ZQ_COLOR_FMT_YUV24, {1, 2, 3, 1, 2, 3, 3, 6, 9, 3, 6, 9}, ZQ_COLOR_FMT_YUV24, {2, 4, 6}},
      {ZQ_COLOR_FMT_NV21, {235, 235, 235, 235, 128, 128}, ZQ_COLOR_FMT_BGR24, {254, 254, 254}},
      {ZQ_COLOR_FMT_NV21, {116, 116, 116, 116, 228, 28}, ZQ_COLOR_FMT_BGR24, {0, 74, 255}},
      {ZQ_COLOR_FMT_NV12, {116, 116, 116, 116, 138, 148}, ZQ_COLOR_FMT_BGR24, {156, 100, 132}},
      {ZQ_COLOR_FMT_I420, {1, 2, 3, 4, 5, 6}, 0, {7, 7, 7}},
  };
  for (auto [format, source, resultFormat, pixel] : cases) {
    // The value 7 marks an untouched buffer. The unsupported format must leave it there, and leave
    // the format and pitch at 0.
    Bytes result(3, 7);
    PlanarImage small = {0, 1, 1, {result.data()}};
    const Status status = prepareStereoImage(kHeap, {format, 2, 2, {source.data()}}, small, 2);
    EXPECT_EQ(status, resultFormat != 0 ? Status::kOk : Status::kUnsupported);
    EXPECT_EQ(small.format, resultFormat);
    EXPECT_EQ(small.pitch[0], resultFormat != 0 ? 3 : 0);
    EXPECT_EQ(result, pixel) << format;
  }
}

TEST(StereoInput, AnOddSizeBorrowsTheLastChromaPair) {
  // Nine luma bytes are followed by a single chroma pair, 138 and 148. The bottom right pixel must
  // match the NV12 case above, which uses the same luma and chroma.
  const Bytes source = {116, 116, 116, 116, 116, 116, 116, 116, 116, 138, 148, 0};
  Bytes color(3 * 3 * 3);
  yuv420ToRgb(source.data(), color.data(), 3, 3);
  EXPECT_EQ(Bytes(color.end() - 3, color.end()), (Bytes{156, 100, 132}));
}

TEST(StereoInput, IntegerSquareRootRoundsDown) {
  EXPECT_EQ(isqrt32(15), 3u);
  EXPECT_EQ(isqrt32(16), 4u);
  // The square of 65536 is one more than this argument.
  EXPECT_EQ(isqrt32(UINT32_MAX), 65535u);
}

}  // namespace
}  // namespace zelvorin::calib
