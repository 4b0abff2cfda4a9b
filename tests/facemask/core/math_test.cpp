/*
 * Compares the table-based maths functions with the standard library, first entry by entry in the
 * tables and then over wide ranges of arguments. The tolerances describe the precision that
 * callers can count on, and the exact expectations fix results in which these functions differ
 * from the standard ones. The last tests cover extreme arguments and the bit layout of the random
 * numbers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "facemask/core/mask_math.h"

namespace zelvorin::facemask {
namespace {

using std::numbers::pi;
constexpr float kInfinity = std::numeric_limits<float>::infinity();

TEST(MaskMath, TablesAgreeWithTheSystemLibrary) {
  for (int i = 0; i < 360; ++i) {
    // Entries are a quarter of a degree apart and rounded down. Entry 120, for 30 degrees, is
    // therefore 511 rather than 512, the value expected of maskSin further down.
    ASSERT_EQ(sinTableQ10[i], std::floor(1024 * std::sin(i / 4.0 * pi / 180))) << i;
    ASSERT_EQ(cosTableQ10[i], std::floor(1024 * std::cos(i / 4.0 * pi / 180))) << i;
  }
  const auto sixDecimals = [](double value) { return std::round(value * 1e6) / 1e6; };
  for (int i = 0; i <= 4096; ++i) {
    ASSERT_EQ(expFracTable[i], sixDecimals(std::exp(i / 4096.0))) << i;
    ASSERT_EQ(lnTable[i], sixDecimals(std::log1p(i / 4096.0))) << i;
  }
  EXPECT_EQ(sinTableQ10[360], 1024);
  // The last fine entry equals one whole step of the coarse table, exp(1/4096), so the fine table
  // spans exactly one coarse step.
  EXPECT_EQ(expFineTable[256], 1.000244);
  EXPECT_EQ(lnFineTable[1024], 0.000244);
  EXPECT_EQ(expIntTable[10], 22026.464844);
}

TEST(MaskMath, TrigonometryIsRightToAQuarterDegree) {
  for (float angle = -20; angle < 20; angle += 0.003f) ASSERT_NEAR(maskSin(angle), std::sin(angle), 0.004) << angle;
  // The cosine comes from the sine, which is flat where the cosine is 0, and its sign may change a degree late.
  for (int degrees = 0; degrees <= 360; ++degrees) {
    // Near 90 degrees a small error in the sine weighs heavily: a sine of 1023/1024 already means
    // a cosine of 0.044.
    ASSERT_NEAR(maskCos(toRadians(degrees)), std::cos(degrees * pi / 180), 0.065) << degrees;
  }
  for (float cosine = -0.97f; cosine < 0.97f; cosine += 0.01f) ASSERT_NEAR(maskAcos(cosine), std::acos(cosine), 0.009);
  EXPECT_EQ(maskSin(toRadians(30)), 511 / 1024.0f);
  EXPECT_GT(maskCos(static_cast<float>(90.5 * pi / 180)), 0);
  EXPECT_EQ(maskAcos(1), 0);
  EXPECT_FLOAT_EQ(maskAcos(0), static_cast<float>(89.75 * pi / 180));
  EXPECT_FLOAT_EQ(maskAtan(-1), -toRadians(45));
}

TEST(MaskMath, RootsPowersAndLogarithmsAreAccurate) {
  // The exponential is checked by its ratio because its size varies enormously; the logarithm
  // passes through 0 at 1, so it is checked by its difference.
  for (float x = -87; x < 88; x += 0.037f) ASSERT_NEAR(maskExp(x) / std::exp(double{x}), 1, 1e-4) << x;
  for (float x = 1e-20f; x < 1e20f; x *= 1.07f) {
    ASSERT_NEAR(maskLn(x), std::log(double{x}), 1e-4) << x;
    ASSERT_NEAR(fastSqrt(x) / std::sqrt(double{x}), 1, 1e-6) << x;
  }
  // The limit of half the range keeps the growing step from overflowing n.
  for (int64_t n = 1; n < INT64_MAX / 2; n += n / 7 + 1) ASSERT_NEAR(maskLnInt(n), std::log(n), 3e-4) << n;
  EXPECT_EQ(maskLnInt(2), 0.693147f);
  EXPECT_EQ(maskIsqrt32(UINT32_MAX), 65535u);
  EXPECT_NEAR(maskPow(2, 2.5f), 5.65685, 1e-3);
  // With a negative base the exponent is cut to a whole number, here 3.
  EXPECT_EQ(maskPow(-2, 3.9f), -8);
  EXPECT_EQ(maskPow(-2, -2), 0.25f);
  // Differs from std::pow, which gives 1.
  EXPECT_EQ(maskPow(0, 0), 0);
}

TEST(MaskMath, ExtremeArgumentsEndAndStayInsideTheTables) {
  for (const float x : {88.9f, 89.0f, 1e30f, kInfinity}) EXPECT_EQ(maskExp(x), kInfinity);
  EXPECT_EQ(maskExp(-100), 0);
  EXPECT_EQ(maskLn(kInfinity), kInfinity);
  for (const float angle : {1e30f, -1e30f, kInfinity, std::nanf("")}) {
    // A comparison with NaN fails, so even a NaN or infinite angle has to give an ordinary number
    // within the range.
    EXPECT_LE(std::abs(maskSin(angle)), 1);
    EXPECT_LE(std::abs(maskCos(angle)), 1);
    EXPECT_LE(std::abs(maskAtan(angle)), pi / 2);
  }
}

TEST(MaskMath, RandomNumbersJoinThreeStepsOfTheGenerator) {
  uint32_t state = 1;  // its next three states are 0x41C67EA6, 0x967EB0E7 and 0x2781E494
  // Each state gives the low bits of its upper half: 0x967E gives 0x27E and 0x2781 gives 0x381.
  // The first state supplies the highest part, and the caller's state ends at the third.
  EXPECT_EQ(maskRand(state), 0x1C6u << 20 | 0x27Eu << 10 | 0x381u);
  EXPECT_EQ(state, 0x2781E494u);
}

}  // namespace
}  // namespace zelvorin::facemask
