/*
 * Checks rounding, saturating conversion and the integer square root at the values where a
 * shortcut through floating point goes wrong.
 */
#include "runtime/numeric.h"

#include <gtest/gtest.h>

namespace zelvorin {
namespace {

TEST(Numeric, RoundingAgreesWithTheLibraryAroundEveryHalf) {
  for (const float whole : {0.0f, 1.0f, 2.0f, 255.0f, 4194303.0f, 8388607.0f, 8388609.0f}) {
    for (const float sign : {1.0f, -1.0f}) {
      const float half = sign * (whole + 0.5f);
      // Adding 0.5f and truncating would fail here: the float just below 0.5 would round to 1, and
      // 8388609, where floats have no halves left, would become 8388610.
      for (const float value : {std::nextafter(half, 0.0f), half, std::nextafter(half, 2 * half), sign * whole}) {
        EXPECT_EQ(roundTo(value), std::lround(value)) << value;
        EXPECT_EQ(roundTo(std::nextafter(double{value}, 0.0)), std::lround(std::nextafter(double{value}, 0.0)));
      }
    }
  }
}

TEST(Numeric, WildValuesSaturate) {
  EXPECT_EQ(truncateTo(NAN), 0);
  EXPECT_EQ(roundTo<uint8_t>(NAN), 0);
  EXPECT_EQ(truncateTo(2147483648.0f), INT32_MAX);
  EXPECT_EQ(floorTo(-INFINITY), INT32_MIN);
  EXPECT_EQ(truncateTo<int64_t>(1e30), INT64_MAX);
  EXPECT_EQ(truncateTo<uint8_t>(-3.0f), 0);
  EXPECT_EQ(saturate<uint16_t>(-1), 0);
  EXPECT_EQ(saturate<int32_t>(UINT32_MAX), INT32_MAX);
}

TEST(Numeric, TheSquareRootIsExactBesideEverySquare) {
  for (const uint64_t root : {1ULL, 2ULL, 65535ULL, 94906267ULL, 3037000500ULL, 4294967295ULL}) {
    EXPECT_EQ(floorSqrt(root * root - 1), root - 1);
    EXPECT_EQ(floorSqrt(root * root), root);
    // This is one less than the next square. For root 4294967295 it is 2^64 - 1, the largest value
    // of the type.
    EXPECT_EQ(floorSqrt(root * root + 2 * root), root);
  }
}

}  // namespace
}  // namespace zelvorin
