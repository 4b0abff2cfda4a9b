/*
 * Checks image decimation against a slow model that averages a sparse grid of samples per output
 * pixel, and checks the 3 x 3 mask reduction against fixed values. The model takes its grid from
 * sampleOffsets and its pixels from a callback, so luma and interleaved chroma share one loop.
 * Expected images start as clones of the random destination, so a write outside the modelled area
 * shows up as a mismatch. Further cases cover very large factors, clipping and refused input.
 */
#include "align/resize/decimate.h"

#include <vector>

#include "tests/support/faults.h"
#include "tests/support/images.h"

namespace zelvorin::align {
namespace {

using test::imagesMatch;
using test::planesMatch;
using test::randomImage;
using test::TestImage;

// The same offsets serve both axes, so a pixel averages 1, 4, 9 or 16 samples. Factor 7 reads
// offsets 0, 3 and 6 in each direction, not all 49 pixels.
std::vector<int> sampleOffsets(int factor) {
  if (factor == 1) return {0};
  if (factor == 2) return {0, 1};
  if (factor <= 4) return {0, 2};
  if (factor <= 6) return {0, 2, 4};
  if (factor <= 9) return {0, 3, 6};
  if (factor == 10) return {0, 4, 8};
  return factor <= 12 ? std::vector{0, 3, 6, 9} : std::vector{0, 4, 8, 12};
}

// Fills what the trim leaves of `rect` from sample(output x, output y, offset x, offset y).
template <typename Sample>
void decimateNaively(Plane<uint8_t> out, InclusiveRect rect, int factor, const Sample& sample) {
  const std::vector<int> offsets = sampleOffsets(factor);
  const int count = static_cast<int>(offsets.size() * offsets.size());
  // Output sizes round down to even: a width of 298 at factor 3 gives 99, and only 98 columns are
  // written.
  for (int y = 0; y < rect.height() / factor / 2 * 2; ++y) {
    for (int x = 0; x < rect.width() / factor / 2 * 2; ++x) {
      int sum = 0;
      for (int dy : offsets) {
        for (int dx : offsets) sum += sample(x, y, dx, dy);
      }
      // The mean of nine is taken from the sum less one: nine samples of 10 give 89 / 9 = 9, while
      // a sum of 91 gives 10. The other counts divide plainly.
      out.at(x, y) = static_cast<uint8_t>(count == 9 ? std::max(sum - 1, 0) / 9 : sum / count);
    }
  }
}

void decimatePlaneNaively(Plane<const uint8_t> src, Plane<uint8_t> out, InclusiveRect rect, int factor) {
  decimateNaively(out, rect, factor, [&](int x, int y, int dx, int dy) {
    return src.at(rect.left + x * factor + dx, rect.top + y * factor + dy);
  });
}

TEST(Decimate, PlanarImagesMatchTheSamplePatterns) {
  const InclusiveRect rect{3, 5, 300, 170};
  for (uint32_t format : {ZQ_COLOR_FMT_GRAY, ZQ_COLOR_FMT_YUV444P}) {
    const TestImage src = randomImage(301, 171, 1, format, 3);
    for (int factor = 1; factor <= 8; ++factor) {
      // A gray source leaves the other two planes alone.
      TestImage dst = randomImage(rect.width() / factor, rect.height() / factor, 2, ZQ_COLOR_FMT_YUV444P, 1);
      TestImage expected = dst.clone();
      // Cloned planes that the loop leaves out must come back unchanged.
      for (int plane = 0; plane < (format == ZQ_COLOR_FMT_GRAY ? 1 : 3); ++plane) {
        decimatePlaneNaively(src->bytes(plane), expected->bytes(plane), rect, factor);
      }
      ASSERT_EQ(decimateParallel(*src, *dst, &rect, factor), Status::kOk);
      EXPECT_TRUE(imagesMatch(*dst, *expected)) << factor;
      EXPECT_TRUE(dst.paddingIntact());
    }
  }
}

TEST(Decimate, NvChromaComesFromThePairsUnderTheLumaSamples) {
  const InclusiveRect rect{2, 4, 119, 259};
  for (uint32_t format : {ZQ_COLOR_FMT_NV12, ZQ_COLOR_FMT_NV21}) {
    const TestImage src = randomImage(120, 260, 3, format, 1);
    for (int factor = 1; factor <= 14; ++factor) {
      TestImage dst = randomImage(rect.width() / factor, rect.height() / factor, 4, ZQ_COLOR_FMT_YUV444P);
      TestImage expected = dst.clone();
      decimatePlaneNaively(src->luma(), expected->luma(), rect, factor);
      for (int plane : {1, 2}) {
        // Output plane 1 takes U and plane 2 takes V from either format: NV12 stores U in the
        // first byte of a pair, NV21 in the second.
        const int byte = (plane == 1) == (format == ZQ_COLOR_FMT_NV12) ? 0 : 1;
        decimateNaively(expected->bytes(plane), rect, factor, [&](int x, int y, int dx, int dy) {
          // At factor 12, odd output columns read the third sample one pair early: for x = 1, (2 +
          // 12 + 6) / 2 = 10 becomes 9.
          const int pairEarly = factor == 12 && x % 2 == 1 && dx == 6;
          // Here the start row and the offset are in effect halved separately. At factor 9, y = 1
          // starts at row 13, and offset 3 reads chroma row 6 + 1 = 7, not 16 / 2 = 8.
          const int rowEarly = (factor == 9 || factor == 11) && y % 2 == 1 && dy % 2 == 1;
          // Luma positions are halved to find the pair, so at factor 2 all four samples fall on
          // the same pair.
          const int pair = (rect.left + x * factor + dx) / 2 - pairEarly;
          return src->chroma().at(2 * pair + byte, (rect.top + y * factor + dy) / 2 - rowEarly);
        });
      }
      ASSERT_EQ(decimateParallel(*src, *dst, &rect, factor), Status::kOk);
      EXPECT_TRUE(imagesMatch(*dst, *expected)) << factor;
    }
  }
}

// At factor 20 the expected luma is the mean of 20 neighbours in a single row, and the chroma is
// one unaveraged pair. Callers get these pixels together with kUnsupported.
TEST(Decimate, HugeNvFactorsWriteEveryRowAndStillReportUnsupported) {
  const TestImage src = randomImage(60, 200, 5, ZQ_COLOR_FMT_NV21);
  TestImage dst(3, 10, ZQ_COLOR_FMT_YUV444P);
  EXPECT_EQ(decimateParallel(*src, *dst, nullptr, 20), Status::kUnsupported);
  for (int y = 0; y < 10; ++y) {
    int sum = 0;
    // Column 2 is the last of an odd width, which the usual rounding to even would leave out. It
    // covers source columns 40 to 59, and its pair lies at bytes 40 (V) and 41 (U).
    for (int x = 40; x < 60; ++x) sum += src->luma().at(x, 20 * y);
    EXPECT_EQ(dst->luma().at(2, y), sum / 20);
    EXPECT_EQ(dst->bytes(1).at(2, y), src->chroma().at(41, 10 * y));
    EXPECT_EQ(dst->bytes(2).at(2, y), src->chroma().at(40, 10 * y));
  }
}

TEST(Decimate, ClipsToBothImagesEvenWithoutThreads) {
  const test::ThreadStartFault noThreads;
  // Width and height of this rectangle do not fit in an int32_t, so it has to be clipped before it
  // is measured. Clipped to the source, it equals the null rectangle used for `whole`.
  const InclusiveRect everything{INT32_MIN, -7, INT32_MAX, INT32_MAX};
  const InclusiveRect toTheOddEdge{1, 1, 84, 84};
  const TestImage src = randomImage(85, 85, 6, ZQ_COLOR_FMT_NV12);
  for (int factor : {1, 2, 3, 7}) {
    TestImage whole(85 / factor, 85 / factor, ZQ_COLOR_FMT_YUV444P);
    TestImage small(5, 7, ZQ_COLOR_FMT_YUV444P, 2);
    // Only the status of this call is checked, since the next one writes to the same image.
    ASSERT_EQ(decimateByFactor(src.get(), whole.get(), &toTheOddEdge, factor), Status::kOk);
    ASSERT_EQ(decimateByFactor(src.get(), whole.get(), nullptr, factor), Status::kOk);
    ASSERT_EQ(decimateParallel(*src, *small, &everything, factor), Status::kOk);
    EXPECT_TRUE(planesMatch(small->bytes(2), whole->bytes(2).crop(small->bounds())));
    EXPECT_TRUE(small.paddingIntact());
  }
}

TEST(Decimate, RefusesWhatHasNoKernel) {
  const TestImage gray = randomImage(40, 40, 7);
  const TestImage planar(40, 40, ZQ_COLOR_FMT_I420);
  const TestImage dst = randomImage(4, 4, 8, ZQ_COLOR_FMT_YUV444P);
  const TestImage before = dst.clone();
  EXPECT_EQ(decimateByFactor(nullptr, dst.get(), nullptr, 2), Status::kBadArgument);
  EXPECT_EQ(decimateParallel(*gray, *dst, nullptr, 0), Status::kBadArgument);
  EXPECT_EQ(decimateParallel(*gray, *planar, nullptr, 2), Status::kBadArgument);
  // Gray stops at factor 8, while the NV formats go on to 14 above.
  EXPECT_EQ(decimateParallel(*gray, *dst, nullptr, 9), Status::kUnsupported);
  EXPECT_EQ(decimateParallel(*planar, *dst, nullptr, 2), Status::kUnsupported);
  // One comparison covers all the refusals, since none of them may touch the destination.
  EXPECT_TRUE(imagesMatch(*dst, *before));
}

TEST(MaskReduce, KeepsSetClearAndUndecidedApart) {
  // Each 3 x 3 block becomes one value. The first holds neither 0 nor 255 and gives 200, its
  // largest and bottom right value; the second holds both and gives 128; the third holds a 0 but
  // no 255 and gives 0; the last is all 255 and stays so.
  uint8_t mask[3][12] = {{3, 9, 9, 0, 9, 9, 0, 9, 9, 255, 255, 255},
                         {9, 9, 9, 9, 9, 9, 9, 254, 9, 255, 255, 255},
                         {9, 9, 200, 9, 9, 255, 9, 9, 9, 255, 255, 255}};
  // With bottom 0 the result is the same as with 2, so a block that the rectangle only touches is
  // still read in full.
  for (int bottom : {0, 2, 3}) {  // the row of blocks that starts at 3 lies outside the mask
    std::array<uint8_t, 8> reduced{};
    maskReduce3x3(grayImageOver({mask[0], 12, 3}), grayImageOver({reduced.data(), 4, 2}), {0, 0, 11, bottom});
    // The four trailing zeros show that the second output row is not written.
    EXPECT_EQ(reduced, (std::array<uint8_t, 8>{200, 128, 0, 255})) << bottom;
  }
}

}  // namespace
}  // namespace zelvorin::align
