/*
 * Checks the arithmetic, depth conversion and tone matching of pixels against values worked out in
 * the tests. Expected results are computed in the same precision that each operation must use, so
 * most comparisons are exact. The tone tests chain the functions: two histograms give a table, and
 * the table is applied to the image in place. The last test covers the argument checks that end
 * the process.
 */
#include <array>
#include <cfloat>
#include <cmath>
#include <numeric>

#include "qel/pixel/arithmetic.h"
#include "qel/pixel/color_transfer.h"
#include "qel/pixel/convert.h"
#include "tests/qel/mat_support.h"

namespace zelvorin::qel {
namespace {

using Bytes = std::vector<uint8_t>;
using Floats = std::vector<float>;
using Histogram = std::array<uint32_t, kGrayLevels>;
using Lut = std::array<uint8_t, kGrayLevels>;

TEST(Arithmetic, WorksInPlaceWithAndWithoutRowGaps) {
  const Size size{19, 5};
  const Mat a = randomMat<float>(size, 2, -9, 9, 1);
  const Mat withGaps = randomMat<float>(size, 2, -9, 9, 2);
  // The second operand comes once as a view with row gaps and once as a copy, while the image is a
  // fresh copy of a for each operation, so a stays intact for the formula.
  for (const Mat& b : {withGaps, cloneOf(withGaps)}) {
    const auto expectResult = [&](const auto& operation, const auto& formula) {
      Mat image = cloneOf(a);
      operation(image);
      EXPECT_TRUE(matIs<float>(image, size, [&](int x, int y) {
        return static_cast<float>(formula(a.ptr<float>(y)[x], b.ptr<float>(y)[x]));
      }));
    };
    expectResult([&](Mat& m) { add32f(m, b, m); }, std::plus<float>());
    expectResult([&](Mat& m) { subtract32f(m, b, m); }, std::minus<float>());
    expectResult([&](Mat& m) { scale32f(m, m, 0.3); }, [](float p, float) { return p * 0.3f; });
    // The formula takes doubles, so the sum is rounded to float once, at the end; the scaling
    // above works in float throughout.
    expectResult([&](Mat& m) { addWeighted_(m, b, m, 0.3, -2, 5); },
                 [](double p, double q) { return p * 0.3 - 2 * q + 5; });
  }
}

TEST(Arithmetic, SaturatesToTheFloatRange) {
  // The 0 guards against a factor that has become infinite on the way to float, since 0 times
  // infinity is NaN.
  const Mat src = matOf<float>(1, {1, -1, 0});
  Mat dst;
  scale32f(src, dst, -1e300);
  EXPECT_EQ(valuesOf<float>(dst), (Floats{-FLT_MAX, FLT_MAX, 0}));
  addWeighted_(src, src, dst, 1e39, 0, 0);
  EXPECT_EQ(valuesOf<float>(dst), (Floats{FLT_MAX, -FLT_MAX, 0}));
}

template <typename To>
std::vector<To> converted(Mat image, double alpha = 1, double beta = 0) {
  // Source and destination are the same object, so each use also converts in place.
  convertTo(image, image, DataDepth<To>::value, alpha, beta);
  return valuesOf<To>(image);
}

TEST(Convert, RoundsAndSaturatesToBytes) {
  // Halves go up, as 2.5 to 3. Adding 0.5 in float would round 0.49999997 up to 1, and 3e9 does
  // not fit an int32, so both need care before the cast. NaN becomes 0.
  EXPECT_EQ(converted<uint8_t>(matOf<float>(1, {2.5f, 0.49999997f, -0.5f, 255.49f, 300, -3e9f, 3e9f, NAN})),
            (Bytes{3, 0, 0, 255, 255, 0, 255, 0}));
  // Scaling comes before rounding and clamping: 101 * 0.5 + 10 = 60.5 gives 61, -100 gives -40 and
  // so 0, and 600 gives 310 and so 255.
  EXPECT_EQ(converted<uint8_t>(matOf<int16_t>(1, {-100, 101, 600}), 0.5, 10), (Bytes{0, 61, 255}));
}

// Neither factor is a float, so most values come out differently when scaled in float and in double: each depth is
// held to its own precision.
TEST(Convert, EveryDepthBecomesFloatInItsOwnPrecision) {
  constexpr double kAlpha = 0.1, kBeta = 1.0 / 3;
  const auto expectFloats = []<typename T>(T low, T high, bool inDouble) {
    const Mat src = randomMat<T>({13, 3}, 3, low, high);
    const std::vector<T> values = valuesOf<T>(src);
    std::vector<float> exact, single, widened;
    for (const T value : values) {
      exact.push_back(static_cast<float>(value));
      single.push_back(static_cast<float>(value) * static_cast<float>(kAlpha) + static_cast<float>(kBeta));
      widened.push_back(static_cast<float>(static_cast<double>(value) * kAlpha + kBeta));
    }
    // If both precisions gave the same floats, the comparison below could not tell them apart.
    ASSERT_NE(single, widened);
    Mat dst;
    convertTo(src, dst, k32F);
    EXPECT_EQ(valuesOf<float>(dst), exact) << src.depth();
    convertTo(src, dst, k32F, kAlpha, kBeta);
    EXPECT_EQ(valuesOf<float>(dst), inDouble ? widened : single) << src.depth();
  };
  // Float holds each 8-bit and 16-bit integer exactly, so these depths are scaled in float; int32
  // and double are scaled in double.
  expectFloats(uint8_t{0}, uint8_t{255}, false);
  expectFloats(int8_t{-128}, int8_t{127}, false);
  expectFloats(uint16_t{0}, uint16_t{65535}, false);
  expectFloats(int16_t{-32768}, int16_t{32767}, false);
  expectFloats(-9.0f, 9.0f, false);
  expectFloats(INT32_MIN, INT32_MAX, true);
  expectFloats(-9.0, 9.0, true);
  EXPECT_EQ(converted<float>(matOf<double>(1, {1e300, -1e300})), (Floats{FLT_MAX, -FLT_MAX}));
  EXPECT_EQ(converted<float>(matOf<double>(1, {1e300}), 0.5, 0), (Floats{FLT_MAX}));
  // In place, and exact only when taken in double.
  EXPECT_EQ(converted<float>(matOf<int32_t>(1, {(1 << 24) + 1}), 1, -(1 << 24)), Floats{1});
}

TEST(ColorTransfer, UndoesAToneCurve) {
  const Mat original = randomMat<uint8_t>({403, 301}, 1, 20, 180);
  // The curve takes 20 to 42 and 179 to 243. Its slope stays above 1 in this range, so no two
  // levels merge and the table can bring each back to within 1.
  Mat graded = generateMat<uint8_t>(
      original.size(), [&](int x, int y) { return std::round(255 * std::pow(original.ptr(y)[x] / 190.0, 0.8)); });
  Histogram target, source;
  Lut lut;
  const Rect whole{0, 0, original.cols, original.rows};
  calcHist8uc1(original, whole, target);
  calcHist8uc1(graded, whole, source);
  matchHistogramLut(target, source, lut);
  colorTransfer8u(lut, graded);
  EXPECT_TRUE(planesMatch(graded.plane<uint8_t>(), original.plane<uint8_t>(), 1));
}

TEST(ColorTransfer, CountsOnlyTheRectangleInsideTheImage) {
  const Mat image = generateMat<uint8_t>({8, 4}, [](int x, int y) { return 10 * y + x; });
  Histogram counted, expected{};
  counted.fill(9);
  // Rows -5 to 1 leave rows 0 and 1 inside, and columns start at 1, so the levels 1 to 7 and 11 to
  // 17 count once each. Here x + width overflows an int, and the 9s must be overwritten rather
  // than added to.
  calcHist8uc1(image, {1, -5, INT32_MAX, 7}, counted);
  std::fill_n(&expected[1], 7, 1);
  std::fill_n(&expected[11], 7, 1);
  EXPECT_EQ(counted, expected);
}

TEST(ColorTransfer, TablesOfDegenerateHistograms) {
  Histogram uniform, spike{};
  // The 256 equal counts add up to just under 2^32, close to the largest total that a 32-bit sum
  // can hold.
  uniform.fill(UINT32_MAX / 256);
  spike[100] = 50;
  Lut lut, identity;
  std::iota(identity.begin(), identity.end(), 0);
  matchHistogramLut(uniform, uniform, lut);
  EXPECT_EQ(lut, identity);
  matchHistogramLut(spike, Histogram{}, lut);
  EXPECT_EQ(lut, identity);
  // Ties go up, so the table climbs by one through the levels that hold nothing.
  matchHistogramLut(spike, spike, lut);
  EXPECT_EQ((Bytes{lut[0], lut[50], lut[99], lut[100], lut[101], lut[255]}), (Bytes{1, 51, 99, 100, 101, 255}));
}

TEST(PixelDeathTest, RefusesWhatItDoesNotServe) {
  const Mat floats(2, 2, k32F);
  const Mat bytes(2, 2, k8U);
  Mat dst(2, 2, k16U);
  // Each statement runs in a child process, so dst keeps its 16-bit type here for the checks that
  // follow.
  EXPECT_DEATH(add32f(floats, bytes, dst), "src1.type\\(\\) == src2.type\\(\\), at run:src/qel/arithm_binary_op:");
  EXPECT_DEATH(subtract32f(floats, Mat(2, 1, k32F), dst), "sameSize");
  EXPECT_DEATH(addWeighted_(bytes, bytes, dst, 1, 1, 0), "k32F.* at addWeighted_:src/qel/arithm_weighted:");
  // Float to bytes is served without scaling, as the rounding test shows, but not with a factor of
  // 2.
  EXPECT_DEATH(convertTo(floats, dst, k8U, 2), "func != 0, at convertTo:src/qel/convert:");
  EXPECT_DEATH(convertTo(bytes, dst, k16S), "func != 0");
  EXPECT_DEATH(colorTransfer8u(Lut{}, dst), "dst.type\\(\\) == 0");
}

}  // namespace
}  // namespace zelvorin::qel
