// The library's own small math kit. Its results are part of the masks' definition, so the system's more exact
// functions are no substitute. Angles are in radians and quantised to quarter degrees.
#pragma once

#include <array>
#include <cstdint>

#include "facemask/core/point.h"
#include "runtime/numeric.h"

namespace zelvorin::facemask {

// Entry i is floor(1024 sin) or floor(1024 cos) of i quarter degrees.
extern const std::array<uint16_t, 361> sinTableQ10;
extern const std::array<uint16_t, 360> cosTableQ10;

// Six decimals each, and a closing 0.
extern const std::array<double, 4098> expFracTable;  // e^(i / 2^12)
extern const std::array<double, 258> expFineTable;   // e^(i / 2^20)
extern const std::array<double, 90> expIntTable;     // e^i, as exact as a float
extern const std::array<double, 4098> lnTable;       // ln(1 + i / 2^12)
extern const std::array<double, 1026> lnFineTable;   // ln(1 + i / 2^22)

inline uint32_t maskIsqrt32(uint32_t x) { return floorSqrt(x); }

// Close to the square root of x, which must not be negative.
float fastSqrt(float x);

// The distance of two points by fastSqrt, and the length of an offset rounded down.
inline float fastDistance(Point a, Point b) { return fastSqrt(static_cast<float>(squaredLength(a - b))); }
inline int64_t wholeLength(Point p) { return maskIsqrt32(static_cast<uint32_t>(squaredLength(p))); }

// Brings whole degrees into 0 to 360. Only 360 itself stays a full turn.
constexpr int reduceDegrees(int64_t degrees) {
  return static_cast<int>(degrees == 360 ? degrees : (degrees % 360 + 360) % 360);
}

// Whole degrees as the radians that maskSin and maskCos take.
float toRadians(int64_t degrees);

// An angle that is not finite counts as 0.
float maskSin(float angle);
// The sign follows the angle's whole degrees, so it changes up to one degree late.
float maskCos(float angle);
// Of a cosine in [-1, 1].
float maskAcos(float cosine);
float maskAtan(float tangent);

// 0 below -88, infinite from about 88.7.
float maskExp(float x);
// 0 for n below 2.
float maskLnInt(int64_t n);
// Minus infinity unless x is positive.
float maskLn(float x);
// 0 for a base of 0, whatever the exponent. A negative base takes the whole part of the exponent.
float maskPow(float base, float exponent);

// A pseudo-random number below 2^31.
uint32_t maskRand(uint32_t& state);

}  // namespace zelvorin::facemask
