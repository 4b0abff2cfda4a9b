/*
 * Approximates the common mathematical functions with small tables and bit tricks. The tables are
 * filled at compile time from the series below. The trigonometric functions fold their argument
 * into the first quadrant and work in quarter degrees and steps of 1/1024; cosine builds on sine,
 * and arctangent on arccosine. Exponential and logarithm split their argument into a coarse and a
 * fine table index, and powers of a positive base combine the two. The random generator keeps its
 * state with the caller.
 */
#include "facemask/core/mask_math.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>

namespace zelvorin::facemask {
namespace {

constexpr float kPi = 3.1415927f;
// Six decimals like the tables, so it equals lnTable[4096] and the logarithm has no jump at powers
// of two.
constexpr double kLn2 = 0.693147;
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// The tables are worked out by the compiler, from series that are exact to a double over the ranges they cover.

constexpr double seriesExp(double x) {
  double sum = 1;
  // Nested from the innermost term outwards: 1 + x / 1 * (1 + x / 2 * (1 + ...)).
  for (int n = 20; n >= 1; --n) sum = 1 + sum * x / n;
  return sum;
}

constexpr double seriesLn1p(double x) {
  // Uses ln((1 + z) / (1 - z)) = 2 * (z + z^3 / 3 + z^5 / 5 + ...). For x up to 1, z is at most
  // 1/3, so the powers shrink at least ninefold from term to term.
  const double z = x / (2 + x);
  double sum = 0;
  for (int n = 35; n >= 1; n -= 2) sum = 1.0 / n + sum * z * z;
  return 2 * z * sum;
}

constexpr double seriesSin(double x) {
  double sum = 1;
  for (int n = 25; n >= 3; n -= 2) sum = 1 - sum * x * x / (n * (n - 1));
  return sum * x;
}

constexpr double toSixDecimals(double x) {
  // Larger values pass unrounded, which keeps the cast within int64_t. In expIntTable this applies
  // from e^21 on.
  return x < 1e9 ? static_cast<double>(static_cast<int64_t>(x * 1e6 + 0.5)) / 1e6 : x;
}

template <size_t kSize, typename Formula>
constexpr std::array<double, kSize> makeTable(Formula formula) {
  std::array<double, kSize> table{};
  // The last entry stays 0, so the highest index a lookup may use is kSize - 2.
  for (size_t i = 0; i + 1 < kSize; ++i) table[i] = toSixDecimals(formula(static_cast<double>(i)));
  return table;
}

constexpr uint16_t sineQ10(int quarterDegrees) {
  // The cast truncates, so a series value just below 1 would give 1023.
  if (quarterDegrees == 360) return 1024;
  return static_cast<uint16_t>(1024 * seriesSin(quarterDegrees * std::numbers::pi / 720));
}

float degreesOf(float angle) { return angle * 180.0f / kPi; }

// The index of the entry of the cosine table that is nearest to `key`; of two equally near, the first.
int nearestCosineIndex(int key) {
  const auto nearer = [key](int first) {
    return std::abs(cosTableQ10[first] - key) <= std::abs(cosTableQ10[first + 1] - key) ? first : first + 1;
  };
  // The table descends, so a larger key lies to the left. `middle` is strictly between the bounds,
  // which keeps both of its neighbours in range. Entries 1 to 10 are all 1023, and an exact match
  // returns whichever is met first: key 1023 gives 5.
  int low = 0;
  int high = static_cast<int>(cosTableQ10.size()) - 1;
  while (high > low + 1) {
    const int middle = (low + high) >> 1;
    if (key == cosTableQ10[middle]) return middle;
    if (key > cosTableQ10[middle]) {
      if (key < cosTableQ10[middle - 1]) return nearer(middle - 1);
      high = middle;
    } else {
      if (key > cosTableQ10[middle + 1]) return nearer(middle);
      low = middle;
    }
  }
  return nearer(low);
}

float wholePower(float base, int64_t exponent) {
  const float factor = std::abs(exponent < 0 ? 1 / base : base);
  float power = 1;
  // Stops once another factor changes nothing, as with factor 1 or after reaching 0 or infinity,
  // so a huge exponent need not be counted down.
  for (int64_t left = std::abs(exponent); left > 0 && power * factor != power; --left) power *= factor;
  return base < 0 && exponent % 2 != 0 ? -power : power;
}

}  // namespace

// The sine of 30 degrees and the cosine of 60 lie on a step of the tables. A double puts one below it and one above.
constinit const std::array<uint16_t, 361> sinTableQ10 = [] {
  std::array<uint16_t, 361> table{};
  for (int i = 0; i <= 360; ++i) table[i] = i == 120 ? 511 : sineQ10(i);
  return table;
}();

constinit const std::array<uint16_t, 360> cosTableQ10 = [] {
  std::array<uint16_t, 360> table{};
  for (int i = 0; i < 360; ++i) table[i] = i == 240 ? 512 : sineQ10(360 - i);
  return table;
}();

constinit const std::array<double, 4098> expFracTable = makeTable<4098>([](double i) { return seriesExp(i / 0x1p12); });
constinit const std::array<double, 258> expFineTable = makeTable<258>([](double i) { return seriesExp(i / 0x1p20); });
constinit const std::array<double, 90> expIntTable = makeTable<90>([](double exponent) {
  double power = 1;
  for (int n = 0; n < exponent; ++n) power *= std::numbers::e;
  return double{static_cast<float>(power)};
});
constinit const std::array<double, 4098> lnTable = makeTable<4098>([](double i) { return seriesLn1p(i / 0x1p12); });
constinit const std::array<double, 1026> lnFineTable = makeTable<1026>([](double i) { return seriesLn1p(i / 0x1p22); });

float fastSqrt(float x) {
  const uint32_t halvedBits = std::bit_cast<uint32_t>(x) >> 1;
  const float inverseRootGuess = std::bit_cast<float>(0x5F3759DFu - halvedBits);
  const float rootGuess = std::bit_cast<float>(halvedBits + 0x1FBCF800u);
  // Halving the bits roughly halves the exponent, which gives two rough guesses. Their average is
  // refined by three Newton steps. For 0 the root stays a tiny positive number, so the division is
  // never 0 / 0.
  float root = 0.5f * std::fma(x, inverseRootGuess, rootGuess);
  for (int i = 0; i < 3; ++i) root = 0.5f * (root + x / root);
  return root;
}

float toRadians(int64_t degrees) { return static_cast<float>(static_cast<double>(degrees) * std::numbers::pi / 180); }

float maskSin(float angle) {
  float degrees = degreesOf(angle);
  if (!std::isfinite(degrees)) return 0;
  if (std::abs(degrees) > 360) degrees = std::fmod(degrees, 360.0f);
  if (degrees < 0) degrees += 360;

  // Rounds to the nearest quarter degree. For 210 degrees the acute angle is 30, entry 120 holds
  // 511, and the result is -511/1024.
  const auto lookUp = [](float acute) { return sinTableQ10[truncateTo(double{4 * acute} + 0.5)] * 0x1p-10f; };
  if (degrees <= 90) return lookUp(degrees);
  if (degrees <= 180) return lookUp(180 - degrees);
  if (degrees <= 270) return -lookUp(degrees - 180);
  return -lookUp(360 - degrees);
}

float maskCos(float angle) {
  const float sine = maskSin(angle);
  const float cosine = fastSqrt(std::fma(-sine, sine, 1.0f));
  // The root has lost the sign, so it is taken from the whole degrees. abs serves negative angles
  // too, as cosine is even.
  const int64_t wholeDegrees = std::abs(truncateTo<int64_t>(degreesOf(angle)) % 360);
  return std::isfinite(angle) && wholeDegrees >= 91 && wholeDegrees <= 269 ? -cosine : cosine;
}

float maskAcos(float cosine) {
  const int key = truncateTo(double{std::abs(cosine) * 1024} + 0.5);
  // 0.5 gives key 512, entry 240 and 60 degrees; -0.5 is mirrored to 120. Key 0 finds the last
  // entry, 89.75 degrees.
  const float degrees = static_cast<float>(nearestCosineIndex(key)) * 0.25f;
  return (cosine < 0 ? 180 - degrees : degrees) * kPi / 180;
}

float maskAtan(float tangent) {
  // The cosine of the angle is 1 / sqrt(1 + tangent^2), which drops the sign, so the next line
  // restores it.
  const float angle = maskAcos(1 / fastSqrt(std::fma(tangent, tangent, 1.0f)));
  return tangent < 0 ? -angle : angle;
}

float maskExp(float x) {
  if (std::isnan(x)) return x;
  if (x < -88.0f) return 0;
  // Together with the bound above, this keeps `whole` at 88 or less, the last entry of expIntTable
  // that is filled.
  if (x >= 89.0f) return kInfinity;

  const float magnitude = std::abs(x);
  // A magnitude of exactly 1 stays in the fraction and uses entry 4096. For 2.5, whole is 2,
  // coarse 2048 and fine 0, so the value is e^2 * e^0.5.
  const int whole = magnitude <= 1 ? 0 : truncateTo(magnitude);
  const float fraction = magnitude - static_cast<float>(whole);
  const int coarse = truncateTo(fraction * 0x1p12f);
  const int fine = truncateTo(fraction * 0x1p20f) - 256 * coarse;
  const double value = expIntTable[whole] * expFracTable[coarse] * expFineTable[fine];
  if (value > std::numeric_limits<float>::max()) return kInfinity;
  return x < 0 ? 1 / static_cast<float>(value) : static_cast<float>(value);
}

float maskLnInt(int64_t n) {
  if (n < 2) return 0;
  // Taking n - 1 puts a power of two at the top of its range, so the mantissa lies in 4096 to
  // 8192. For n = 10, bits is 4 and the mantissa 5120: 3 * ln 2 + ln 1.25.
  const int bits = static_cast<int>(std::bit_width(static_cast<uint64_t>(n - 1)));
  const int64_t mantissa = bits <= 12 ? n << (13 - bits) : n >> (bits - 13);
  return static_cast<float>(std::fma(static_cast<double>(bits - 1), kLn2, lnTable[mantissa - 4096]));
}

float maskLn(float x) {
  if (std::isnan(x) || x == kInfinity) return x;
  if (x <= 0) return -kInfinity;

  int exponent = 0;
  float mantissa = x;
  for (; mantissa > 2; mantissa /= 2) ++exponent;
  for (; mantissa < 1; mantissa *= 2) --exponent;
  const float position = (mantissa - 1) * 4096;
  const int coarse = truncateTo(position);
  // The rest after the coarse step is relative to the mantissa, hence the division; one fine step
  // is 1/1024 of a coarse one.
  const int fine = truncateTo((position - static_cast<float>(coarse)) * 1024 / mantissa);
  return static_cast<float>(exponent * kLn2 + (lnTable[coarse] + lnFineTable[fine]));
}

float maskPow(float base, float exponent) {
  // Comes first, so 0 to the power 0 is 0 here. For a negative base the exponent is cut to a whole
  // number: -2 to the power 2.7 gives 4.
  if (base == 0) return 0;
  if (exponent == 0) return 1;
  return base < 0 ? wholePower(base, truncateTo(exponent)) : maskExp(exponent * maskLn(base));
}

uint32_t maskRand(uint32_t& state) {
  const auto nextBits = [&state](int count) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) & ((1u << count) - 1);
  };
  // Three draws of 11, 10 and 10 bits make a result below 2^31. The first two are named because
  // the operands of | have no fixed order of evaluation, and each draw advances the state.
  const uint32_t high = nextBits(11);
  const uint32_t middle = nextBits(10);
  return high << 20 | middle << 10 | nextBits(10);
}

}  // namespace zelvorin::facemask
