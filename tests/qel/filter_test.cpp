/*
 * Checks the pyramid, Sobel and Gaussian filters against one slow separable filter that works in
 * double precision and resolves each neighbour through borderIndex. Each test restates the scaling
 * and rounding of the filter it covers, because they differ: some round, some truncate and some
 * halve. Many calls use the same matrix as input and output, so the reference reads from a
 * separate source. The last test lists the inputs that must abort.
 */
#include <cmath>

#include "qel/filter/gaussian.h"
#include "qel/filter/pyramids.h"
#include "qel/filter/sobel.h"
#include "tests/qel/mat_support.h"

namespace zelvorin::qel {
namespace {

using enum BorderType;
using Floats = std::vector<float>;
using Taps = std::initializer_list<double>;

// These go down to a single pixel, where each neighbour comes from the border rule.
constexpr Size kSizes[] = {{1, 1}, {1, 6}, {7, 1}, {2, 2}, {71, 13}};
constexpr Taps kSmooth = {1, 2, 1};
constexpr Taps kDifference = {-1, 0, 1};

// A separable filter at one pixel.
template <typename T>
double filtered(const Mat& src, int x, int y, Taps alongX, Taps alongY, BorderType type, int channel = 0) {
  // The radius comes from alongX alone, so both lists need the same odd length.
  const int radius = static_cast<int>(alongX.size()) / 2;
  double sum = 0;
  for (int j = -radius; j <= radius; ++j) {
    const T* row = src.ptr<T>(borderIndex(y + j, src.rows, type));
    for (int i = -radius; i <= radius; ++i) {
      sum += alongX.begin()[i + radius] * alongY.begin()[j + radius] *
             row[borderIndex(x + i, src.cols, type) * src.channels() + channel];
    }
  }
  return sum;
}

TEST(PyrDown, IsTheRoundedBinomialFilter) {
  const Taps binomial = {1, 4, 6, 4, 1};
  for (const Size size : {Size{1, 1}, Size{2, 3}, Size{5, 5}, Size{134, 9}, Size{135, 8}}) {
    for (const int channels : {1, 2, 3, 4}) {
      const Mat src = randomMat<uint8_t>(size, channels);
      for (const BorderType type : {kReplicate, kReflect, kWrap, kReflect101}) {
        const auto expected = [&](int x, int y) {
          // Here x counts values, not pixels, so it splits into pixel x / channels and channel x %
          // channels. The taps add up to 16 each way, hence the division by 256.
          return std::round(filtered<uint8_t>(src, x / channels * 2, y * 2, binomial, binomial, type, x % channels) /
                            256);
        };
        Mat dst = src;
        pyrDown(dst, dst, {}, type);
        EXPECT_TRUE(matIs<uint8_t>(dst, {(size.width + 1) / 2, (size.height + 1) / 2}, expected));
        // For an even width this is one more than the default: 134 gives 68 instead of 67. For an
        // odd width both are the same, as 135 gives 68.
        const Size largest{size.width / 2 + 1, size.height / 2 + 1};
        pyrDown(src, dst, largest, type);
        EXPECT_TRUE(matIs<uint8_t>(dst, largest, expected));
      }
    }
  }
}

TEST(PyrDown, PyramidSharesItsBaseAndKeepsWhite) {
  Mat white(9, 133, k8U);
  white.fillBytes(255);
  Mat pyramid[3];
  buildPyramid(white, pyramid, 2, kReflect101);
  EXPECT_EQ(pyramid[0].data, white.data);
  // Two halvings that round up take 133 x 9 to 67 x 5 and then 34 x 3. White must come out as 255,
  // without loss or overflow.
  EXPECT_TRUE(matIs<uint8_t>(pyramid[2], {34, 3}, [](int, int) { return 255; }));
}

template <typename T, typename Out>
void expectScaledSobel(double low, double high, double tolerance) {
  for (const Size size : kSizes) {
    const Mat src = randomMat<T>(size, 1, low, high);
    const auto expected = [&](Taps alongX, Taps alongY) {
      // The cast drops the fraction, so a sum of -15 gives -1.875 and then -1. The taps are
      // captured by value because they are parameters of the outer lambda, which has returned by
      // the time this one runs.
      return [=](int x, int y) { return static_cast<Out>(filtered<T>(src, x, y, alongX, alongY, kReplicate) / 8); };
    };
    Mat hor = cloneOf(src), ver = cloneOf(src);
    runHor<T>(hor, hor);
    runVer<T>(ver, ver);
    EXPECT_TRUE(matIs<Out>(hor, size, expected(kDifference, kSmooth), tolerance));
    EXPECT_TRUE(matIs<Out>(ver, size, expected(kSmooth, kDifference), tolerance));
  }
}

TEST(Sobel, ScaledFormsTruncateTowardsZero) {
  expectScaledSobel<uint8_t, int16_t>(0, 256, 0);
  // One smoothed side reaches at most 4 * 8191 = 32764, which still fits in 16 bits.
  expectScaledSobel<int16_t, int16_t>(-8191, 8191, 0);
  expectScaledSobel<float, float>(-100, 100, 1e-4);
}

TEST(Sobel, SpatialGradientReflectsOrElseReplicates) {
  for (const Size size : kSizes) {
    const Mat src = randomMat<uint8_t>(size);
    for (const BorderType asked : {kReflect101, kWrap}) {
      // A border type other than kReflect101 is treated as kReplicate, without an error.
      const BorderType type = asked == kReflect101 ? kReflect101 : kReplicate;
      Mat dx, dy;
      spatialGradient3x3(src, dx, dy, asked);
      EXPECT_TRUE(matIs<int16_t>(
          dx, size, [&](int x, int y) { return filtered<uint8_t>(src, x, y, kDifference, kSmooth, type); }));
      EXPECT_TRUE(matIs<int16_t>(
          dy, size, [&](int x, int y) { return filtered<uint8_t>(src, x, y, kSmooth, kDifference, type); }));
    }
  }
}

TEST(Sobel, GradientWeightsKeepTheSignOfAFullStep) {
  // Squares of 0 and 255 give the largest possible gradient, 4 * 255 / 8 = 127.5.
  const Mat steps = generateMat<uint8_t>({8, 8}, [](int x, int y) { return (x / 4 + y / 4) % 2 * 255; });
  for (const Mat& src :
       {steps, randomMat<uint8_t>({7, 1}), randomMat<uint8_t>({1, 5}), randomMat<uint8_t>({391, 290})}) {
    Mat gx(src.size(), k8S), gy(src.size(), k8S), weight(src.size(), k32F);
    calcGradientWeights(src, gx, gy, weight, 4900);
    const auto dx = [&](int x, int y) {
      // Halves go up on both sides of zero: 127.5 becomes 128, but -127.5 becomes -127. This
      // differs from std::round, which would give -128.
      return std::floor(filtered<uint8_t>(src, x, y, kDifference, kSmooth, kReplicate) / 8 + 0.5);
    };
    const auto dy = [&](int x, int y) {
      return std::floor(filtered<uint8_t>(src, x, y, kSmooth, kDifference, kReplicate) / 8 + 0.5);
    };
    // A rise of 128 does not fit in a signed byte and would turn negative, so it is held at 127.
    EXPECT_TRUE(matIs<int8_t>(gx, src.size(), [&](int x, int y) { return std::min(dx(x, y), 127.0); }));
    EXPECT_TRUE(matIs<int8_t>(gy, src.size(), [&](int x, int y) { return std::min(dy(x, y), 127.0); }));
    EXPECT_TRUE(matIs<float>(weight, src.size(), [&](int x, int y) {
      // The weight uses the gradients before that limit, so 128 counts in full. The constant 19600
      // is four times the 4900 passed in.
      return 1 / static_cast<float>(19600 + std::pow(dx(x, y), 2) + std::pow(dy(x, y), 2));
    }));
  }
}

TEST(Sobel, CentralDifferencesAreOneSidedAtTheEnds) {
  const auto applied = [](void (*filter)(const Mat&, Mat&), int rows) {
    Mat image = matOf<float>(rows, {0, 1, 4, 9});
    filter(image, image);
    return valuesOf<float>(image);
  };
  // Inner values are half the difference of the two neighbours, as in (4 - 0) / 2 = 2. The ends
  // use the plain difference to their one neighbour, 1 - 0 and 9 - 4.
  EXPECT_EQ(applied(SobelHori3x1_32f, 1), (Floats{1, 2, 4, 5}));
  EXPECT_EQ(applied(SobelVert1x3_32f, 4), (Floats{1, 2, 4, 5}));
  // This form leaves out the halving, so the inner values double while the ends stay the same.
  EXPECT_EQ(applied(SobelHori3x1_32f2, 1), (Floats{1, 4, 8, 5}));
  EXPECT_EQ(applied(SobelVert1x3_32f2, 4), (Floats{1, 4, 8, 5}));
  // Two rows of two have no inner pixels, so each result is a one-sided difference.
  EXPECT_EQ(applied(SobelHori3x1_32f, 2), (Floats{1, 1, 5, 5}));
  EXPECT_EQ(applied(SobelVert1x3_32f, 2), (Floats{4, 8, 4, 8}));
  // With one pixel along the filter there is no neighbour to subtract, and the result is zero.
  EXPECT_EQ(applied(SobelHori3x1_32f, 4), Floats(4));
  EXPECT_EQ(applied(SobelVert1x3_32f, 1), Floats(4));
}

TEST(Gaussian, TapsSpanMinusOneToOne) {
  Mat taps;
  gaussian1D(taps, k64F, 4, 0.5);
  // Four taps sit at -1, -0.5, 0 and 0.5, so an even count stops short of 1. The peak is 1, as the
  // taps are not normalised.
  EXPECT_EQ(valuesOf<double>(taps), (std::vector{std::exp(-2.0), std::exp(-0.5), 1.0, std::exp(-0.5)}));
  gaussian1D(taps, k32F, 1, 2);
  EXPECT_EQ(valuesOf<float>(taps), Floats{1});
  // A sigma of 0 must give a single peak and not a division by zero.
  gaussian1D(taps, k32F, 3, 0);
  EXPECT_EQ(valuesOf<float>(taps), (Floats{0, 1, 0}));
}

TEST(Gaussian, SmoothsInPlace) {
  const double side = std::exp(-0.5 / (0.8 * 0.8));
  // The three taps are divided by their sum, so flat areas keep their value.
  const Taps taps = {side / (1 + 2 * side), 1 / (1 + 2 * side), side / (1 + 2 * side)};
  for (const Size size : {Size{3, 1}, Size{4, 2}, Size{201, 11}}) {
    const Mat src = randomMat<float>(size);
    // This has to hold the same pixels as src, because image is overwritten and then compared with
    // src filtered by the reference.
    Mat image = randomMat<float>(size);
    gs3x3_32f(image, image, 0.8);
    EXPECT_TRUE(matIs<float>(
        image, size, [&](int x, int y) { return filtered<float>(src, x, y, taps, taps, kReflect101); }, 1e-4));
  }
}

TEST(FilterDeathTest, RefusesWhatItDoesNotServe) {
  const Mat bytes = randomMat<uint8_t>({9, 9});
  Mat dst, gradient(9, 9, k8S);
  EXPECT_DEATH(pyrDown(Mat(9, 9, k16U), dst), "Unsupported format.* at pyrDown:src/qel/pyramids:");
  // A width of 3 doubles to 6, too far from the 9 of the source.
  EXPECT_DEATH(pyrDown(bytes, dst, {3, 4}), "fastAbs.* at pyrDown_:");
  EXPECT_DEATH(pyrDown(bytes, dst, {}, kConstant), "unsupported border type");
  EXPECT_DEATH(runVer<float>(bytes, dst), "DataDepth<T>::value, at runVer:src/qel/sobel:");
  EXPECT_DEATH(SobelVert1x3_32f2(bytes, dst), "DataDepth<T>::value, at SobelVert1x3_32f2:");
  EXPECT_DEATH(calcGradientWeights(bytes, gradient, gradient, dst, 1), "weight.sameSize");
  EXPECT_DEATH(calcGradientWeights(bytes, gradient, gradient, gradient, 1), "weight.type");
  EXPECT_DEATH(gs3x3_32f(Mat(5, 2, k32F), dst, 1), "src.cols >= SZ");
  EXPECT_DEATH(gaussian1D(dst, k8U, 3, 1), "dsttype == 5");
}

}  // namespace
}  // namespace zelvorin::qel
