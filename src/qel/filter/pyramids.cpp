/*
 * Halves 8-bit images with a 5 x 5 binomial blur. For each output row, sumColumns adds five source
 * rows into 16-bit sums, fillMargins extends these past both ends, and decimateRow blurs along x
 * at every other pixel and scales back to bytes. buildPyramid repeats this level by level, each
 * made from the one before.
 */
#include "qel/filter/pyramids.h"

#include "qel/alloc.h"
#include "qel/kernel_support.h"
#include "runtime/wide_vectors.h"

namespace zelvorin::qel {
namespace {

constexpr int kRadius = 2;
// The last destination column may lie one column past the source.
constexpr int kRightMargin = kRadius + 1;

constexpr int64_t fastAbs(int64_t value) { return value < 0 ? -value : value; }

// Both passes together weigh by 256, so the exact sum of bytes fits 16 bits and the passes may come in either order.
// Columns come first: that pass is the wider one, and reads without a stride.
constexpr uint16_t binomialSum(int a, int b, int c, int d, int e) {
  return static_cast<uint16_t>(a + e + 4 * (b + d) + 6 * c);
}

// `centre` may lie one row past the source when the destination is rounded up; borderIndex maps
// such rows back inside. The sums reach at most 16 * 255 = 4080.
void sumColumns(const Mat& src, int centre, BorderType borderType, uint16_t* sums) {
  const auto row = [&](int offset) { return src.ptr(borderIndex(centre + offset, src.rows, borderType)); };
  const uint8_t *a = row(-2), *b = row(-1), *c = row(0), *d = row(1), *e = row(2);
  const int values = src.cols * src.channels();
  for (int i = 0; i < values; ++i) sums[i] = binomialSum(a[i], b[i], c[i], d[i], e[i]);
}

// `sums` must point kRadius pixels into its buffer, because x starts below zero here.
void fillMargins(uint16_t* sums, int width, int channels, BorderType borderType) {
  const auto fill = [&](int x) {
    std::copy_n(sums + borderIndex(x, width, borderType) * channels, channels, sums + x * channels);
  };
  for (int x = -kRadius; x < 0; ++x) fill(x);
  // A source 4 wide may have a destination 3 wide. Its last centre is then column 4, and the taps
  // read up to column 6, the last one filled here.
  for (int x = width; x < width + kRightMargin; ++x) fill(x);
}

template <typename Count>
void decimateRow(const uint16_t* sums, uint8_t* out, int width, Count channels) {
  for (int x = 0; x < width; ++x) {
    for (int channel = 0; channel < channels; ++channel) {
      const uint16_t* at = sums + 2 * x * channels + channel;
      const uint16_t sum = binomialSum(at[-2 * channels], at[-channels], at[0], at[channels], at[2 * channels]);
      // Adding 128 rounds to nearest. The largest sum is 256 * 255 + 128 = 65408, which still fits
      // 16 bits.
      out[x * channels + channel] = static_cast<uint16_t>(sum + 128) >> 8;
    }
  }
}

void pyrDown_(const Mat& src, Mat& dst, BorderType borderType) {
  const Size ssize = src.size();
  const Size dsize = dst.size();
  // clang-format off
  QEL_ASSERT(fastAbs(dsize.width*2 - ssize.width) <= 2 && fastAbs(dsize.height*2 - ssize.height) <= 2);
  // clang-format on
  if (dsize.empty()) return;
  QEL_ASSERT(!src.empty());

  Scratch<uint16_t> scratch((static_cast<size_t>(src.cols) + kRadius + kRightMargin) * src.channels());
  uint16_t* sums = scratch.data() + kRadius * src.channels();
  withWideVectors([&] {
    for (int y = 0; y < dst.rows; ++y) {
      sumColumns(src, 2 * y, borderType, sums);
      fillMargins(sums, src.cols, src.channels(), borderType);
      withConstant<1, 3, 4>(src.channels(), [&](auto channels) { decimateRow(sums, dst.ptr(y), dst.cols, channels); });
    }
  });
}

}  // namespace

void pyrDown(const Mat& src, Mat& dst, Size dsize, BorderType borderType) {
  if (dsize == Size{}) dsize = {divideRoundingUp(src.cols, 2), divideRoundingUp(src.rows, 2)};
  // From here on only `source` may be read, since creating dst can replace what src refers to.
  const Mat source = createApartFrom(src, dst, dsize, src.type());
  if (source.depth() != k8U) QEL_ERROR(kUnsupportedFormat, "%s", "");
  pyrDown_(source, dst, borderType);
}

void buildPyramid(const Mat& src, std::span<Mat> pyramid, int maxLevel, BorderType borderType) {
  // Level 0 is written even for a negative maxLevel, so the span needs at least one entry.
  QEL_ASSERT(std::max(maxLevel, 0) < std::ssize(pyramid));
  pyramid[0] = src;
  for (int level = 1; level <= maxLevel; ++level) pyrDown(pyramid[level - 1], pyramid[level], {}, borderType);
}

}  // namespace zelvorin::qel
