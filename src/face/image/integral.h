// Integral images. Entry (x, y) is the sum of the pixels left of column x and above row y, so an integral is one
// larger than its source both ways. Sums wrap at the width of their type, and so do the box sums taken from them.
#pragma once

#include <cstdint>

#include "face/image/face_image.h"
#include "runtime/plane.h"

namespace zelvorin::face {

// The 32-bit integrals of an 8-bit image and, unless `squares` is null, of its squares. `sums` must have exactly the
// size of the integral; `squares` may be larger. Nothing is written when sizes or depths are wrong.
void integralWithSquares(const FaceImage& source, const FaceImage& sums, const FaceImage* squares);

// The same, but the squares may also be 64-bit.
void integralWithSquaresAlt(const FaceImage& source, const FaceImage& sums, const FaceImage* squares);

// A 16-bit integral and, unless `squares` has no data, the 32-bit integral of the squares. Both may be larger than
// needed.
void buildIntegralU16Squares(Plane<const uint8_t> source, Plane<uint16_t> sums, Plane<uint32_t> squares);
inline constexpr auto buildIntegralPairFull = buildIntegralU16Squares;

// The same of the halved pixels.
void buildIntegralPair(Plane<const uint8_t> source, Plane<uint16_t> sums, Plane<uint32_t> squares);

// Over `area` at `origin`, each pixel becomes the mean of the box of side 2^level that starts there; exact up to
// level 4. The last 2^level columns become 0 and the last 2^level rows are not written.
void boxMeanFromIntegral16(const FaceImage& means, const FaceImage& integral16, FaceSize area, int level,
                           FacePoint origin = {});

}  // namespace zelvorin::face
