/*
 * Compares the median, running box, box statistics and binomial blur filters with slow pixel rules
 * worked out here, and passes an event between two threads. A filter test runs the filter on an
 * image, then expectEverySample evaluates the rule anew for the output samples. The median and
 * statistics rules collect their input through squareAround, which repeats the edges, while the
 * running box clips its box and the binomial blur mirrors at the border. Arguments out of range
 * must come back as kBadArgument.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "enhance/filter_threads.h"
#include "enhance/filters/binomial_blur.h"
#include "enhance/filters/box_statistics.h"
#include "enhance/filters/median.h"
#include "enhance/filters/running_box.h"
#include "runtime/numeric.h"
#include "tests/support/images.h"

namespace zelvorin::enhance {
namespace {

using test::TestImage;

// The samples of one channel in the square around byte column x, with the edges repeated.
std::vector<int> squareAround(Plane<const uint8_t> image, int x, int y, int radius, int channels = 1) {
  std::vector<int> samples;
  for (int i = -radius; i <= radius; ++i) {
    for (int j = -radius; j <= radius; ++j) {
      // Clamping works on whole pixels and the channel is added back afterwards, so the edge
      // repeats within one channel. With 3 channels, x = 4 is channel 1 of pixel 1, and radius 1
      // reads bytes 1, 4 and 7 of a row.
      const int pixel = clampIndex(x / channels + j, image.width / channels);
      samples.push_back(image.at(pixel * channels + x % channels, clampIndex(y + i, image.height)));
    }
  }
  return samples;
}

template <typename Rule>
void expectEverySample(const TestImage& image, const Rule& rule) {
  for (int y = 0; y < image->height; ++y) {
    // A failed ASSERT_EQ returns from this helper alone: the padding check is skipped, and the
    // calling test runs on.
    for (int x = 0; x < image->width; ++x) ASSERT_EQ(image->luma().at(x, y), rule(x, y)) << x << ", " << y;
  }
  EXPECT_TRUE(image.paddingIntact());
}

TEST(Median, EqualsASort) {
  struct Case {
    int window, channels, pixels, threads;
  };
  // Some images are narrower than the window, such as 1 pixel under window 3, so the square passes
  // both sides at once.
  for (const Case& c : {Case{1, 3, 3, 4},
                        {3, 1, 130, 0},
                        {3, 1, 1, 4},
                        {3, 3, 3, 4},
                        {3, 4, 130, 4},
                        {5, 1, 3, 4},
                        {5, 3, 17, 4},
                        {9, 1, 130, 4},
                        {9, 4, 4, 4}}) {
    SCOPED_TRACE(testing::Message() << "window " << c.window << ", channels " << c.channels << ", width " << c.pixels);
    const TestImage source = test::randomImage(c.pixels * c.channels, 11, 1, ZQ_COLOR_FMT_GRAY, 5);
    const TestImage out(source->width, 11, ZQ_COLOR_FMT_GRAY, 2);
    ASSERT_EQ(oddWindowFilterThreaded(source->luma(), out->luma(), c.window, c.channels, c.threads), Status::kOk);
    expectEverySample(out, [&](int x, int y) {
      std::vector<int> samples = squareAround(source->luma(), x, y, c.window / 2, c.channels);
      std::sort(samples.begin(), samples.end());
      // An odd window leaves one middle sample: 9 samples for window 3, index 4 after the sort.
      return samples[samples.size() / 2];
    });
  }
  const TestImage small(4, 4);
  for (const auto& [window, channels] : {std::pair{2, 1}, {-1, 1}, {3, 2}, {11, 1}}) {
    EXPECT_EQ(oddWindowFilterThreaded(small->luma(), small->luma(), window, channels), Status::kBadArgument);
  }
}

TEST(RunningBox, EqualsTheClippedSumTimesItsReciprocal) {
  constexpr int kWidth = 13;
  constexpr int kHeight = 9;
  for (const BoxReach& reach : {BoxReach{1, 1, 1, 1}, {0, 0, 3, 2}, {4, 5, 0, 0}, {20, 2, 9, kHeight}, {2, 30, 2, 1}}) {
    for (const int channels : {1, 3}) {
      const uint32_t format = channels == 3 ? ZQ_COLOR_FMT_BGR24 : ZQ_COLOR_FMT_GRAY;
      const TestImage source = test::randomImage(kWidth * channels, kHeight, 2, ZQ_COLOR_FMT_GRAY, 3);
      const TestImage out(source->width, kHeight);
      const TestImage inPlace = source.clone();
      ASSERT_EQ(boxFilterRunningSums(kHeap, source->luma(), format, out->luma(), reach), Status::kOk);
      // Filtering in place must give the same result, so the filter may not read back samples it
      // has already overwritten.
      ASSERT_EQ(boxFilterRunningSums(kHeap, inPlace->luma(), format, inPlace->luma(), reach), Status::kOk);
      EXPECT_TRUE(test::imagesMatch(*inPlace, *out));
      expectEverySample(out, [&](int column, int y) {
        const int x = column / channels;
        // The rectangle is half open, hence the + 1. With a reach of 1 on the four sides, the
        // corner (0, 0) gives {-1, -1, 2, 2}, clipped to 2 x 2, so the divisor there is 4 and not
        // 9.
        const ImageRect box =
            clipTo({x - reach.left, y - reach.top, x + reach.right + 1, y + reach.bottom + 1}, {0, 0, kWidth, kHeight});
        int64_t sum = 0;
        for (int i = box.top; i < box.bottom; ++i) {
          for (int j = box.left; j < box.right; ++j) sum += source->luma().at(j * channels + column % channels, i);
        }
        // The reciprocal has 23 fraction bits and is truncated, as is the product, so a mean can
        // fall one short: nine samples of 255 give 2295 * 932067 >> 23 = 254. A plain division
        // here would not match the filter.
        return sum * (8388608 / (box.width() * box.height())) >> 23;
      });
    }
  }
  const TestImage image(8, 8);
  for (const BoxReach& reach : {BoxReach{0, 0, 2, 0}, {0, 1, 0, 1}, {-1, 1, 3, 1}}) {
    EXPECT_EQ(boxFilterRunningSums(kHeap, image->luma(), image->format, image->luma(), reach), Status::kBadArgument);
  }
}

TEST(BoxStatistics, EqualBruteForceSums) {
  const TestImage source = test::randomImage(23, 19, 3, ZQ_COLOR_FMT_GRAY, 1);
  const TestImage mean(23, 19, ZQ_COLOR_FMT_GRAY, 4), deviation(23, 19);
  // At radius 25 the square is 51 wide and covers the whole 23 x 19 image from wherever it is
  // centred.
  for (const int radius : {0, 1, 2, 25}) {
    ASSERT_EQ(filterRowsThreaded(kHeap, source->luma(), mean->luma(), radius), Status::kOk);
    ASSERT_EQ(boxStatsThreaded(kHeap, source->luma(), deviation->luma(), radius), Status::kOk);
    const int64_t n = int64_t{2 * radius + 1} * (2 * radius + 1);
    expectEverySample(mean, [&](int x, int y) {
      const std::vector<int> s = squareAround(source->luma(), x, y, radius);
      // Truncated like the running box, but with 22 fraction bits.
      return std::accumulate(s.begin(), s.end(), 0) * (4194304 / n) >> 22;
    });
    expectEverySample(deviation, [&](int x, int y) {
      const std::vector<int> s = squareAround(source->luma(), x, y, radius);
      const int64_t sum = std::accumulate(s.begin(), s.end(), 0);
      const int64_t squares = std::inner_product(s.begin(), s.end(), s.begin(), 0);
      // The variance is (squares * n - sum * sum) / (n * n), with a 30-bit reciprocal for the
      // division. Eight samples of 0 and one of 9 give 81 * 9 - 81 = 648, then 648 * 13256071 >>
      // 30 = 7, whose root rounds to 3.
      return std::lround(std::sqrt((squares * n - sum * sum) * (1073741824 / (n * n)) >> 30));
    });
  }
  // Radius 90 is the last whose reciprocal is not zero: 181 to the fourth power is just below
  // 1073741824, and 183 to the fourth is above it.
  EXPECT_EQ(boxStatsThreaded(kHeap, source->luma(), deviation->luma(), 91), Status::kBadArgument);
  EXPECT_EQ(filterRowsThreaded(kHeap, source->luma(), mean->luma(), -1), Status::kBadArgument);
}

TEST(BinomialBlur, EqualsTheMirroredKernel) {
  for (const auto& [width, height] : {std::pair{21, 8}, {3, 3}}) {
    const TestImage source = test::randomImage(width, height, 4, ZQ_COLOR_FMT_GRAY, 2);
    const TestImage out(width, height, ZQ_COLOR_FMT_GRAY, 5);
    for (const std::vector<int>& taps : {std::vector{1, 2, 1}, {1, 4, 6, 4, 1}}) {
      const int radius = static_cast<int>(taps.size()) / 2;
      ASSERT_EQ(binomialBlurThreaded(kHeap, source->luma(), out->luma(), radius), Status::kOk);
      expectEverySample(out, [&](int x, int y) {
        // Mirrors without repeating the edge sample: for n = 8, index -1 becomes 1 and index 8
        // becomes 6. One reflection per side is enough while n exceeds the radius, which 3 x 3
        // still does at radius 2.
        const auto fold = [](int i, int n) { return n - 1 - std::abs(n - 1 - std::abs(i)); };
        double sum = 0;
        for (int i = -radius; i <= radius; ++i) {
          for (int j = -radius; j <= radius; ++j) {
            sum += taps[i + radius] * taps[j + radius] *
                   source->luma().at(fold(x + j, source->width), fold(y + i, source->height));
          }
        }
        // The divisor is the square of the taps' sum, 4 * 4 or 16 * 16.
        return std::lround(sum / (radius == 1 ? 16 : 256));
      });
    }
  }
}

TEST(BinomialBlur, HighLevelsAreThreeBoxMeansAndTinyPlanesAreRefused) {
  TestImage flat(12, 2), out(12, 2);
  flat.fill(100);
  ASSERT_EQ(binomialBlurThreaded(kHeap, flat->luma(), out->luma(), 3), Status::kOk);
  // Three truncating means each lose one level on flat input: with a 3 x 3 box, 900 * 466033 >> 22
  // is 99, then 98, then 97.
  expectEverySample(out, [](int, int) { return 97; });
  EXPECT_EQ(binomialBlurThreaded(kHeap, flat->luma(), out->luma(), 2), Status::kBadArgument);
}

TEST(FilterThreads, SignalAcrossThreadsWithTheFiltersCodes) {
  SyncEvent* event = syncEventCreate();
  const auto signal = [](void* argument) -> void* {
    EXPECT_EQ(syncEventSignal(static_cast<SyncEvent*>(argument)), Status::kOk);
    return nullptr;
  };
  const ThreadHandle thread = filterThreadCreate(signal, event);
  EXPECT_EQ(syncEventWait(event, kWaitForever), Status::kOk);
  filterThreadJoin(thread);
  // The event is destroyed after the join, when the signalling thread can no longer be using it.
  EXPECT_EQ(syncEventDestroy(event), Status::kOk);
  EXPECT_EQ(syncEventWait(nullptr, kWaitForever), Status::kBadArgument);
}

}  // namespace
}  // namespace zelvorin::enhance
