// How close a picture comes to the truth.
#pragma once

#include <cstdint>

#include "runtime/plane.h"

namespace zelvorin::sim {

double meanSquaredError(Plane<const uint8_t> picture, Plane<const uint8_t> truth);

// By how many decibels `picture` is closer to the truth than `baseline` is, within `area`.
double gainOver(Plane<const uint8_t> picture, Plane<const uint8_t> baseline, Plane<const uint8_t> truth,
                const ImageRect& area);

// The percentage of 16 x 16 blocks whose mean squared error exceeds twice the baseline's plus 25: ghosts and seams.
double harmedPercent(Plane<const uint8_t> picture, Plane<const uint8_t> baseline, Plane<const uint8_t> truth);

// The centred rectangle that has `share` of each side.
ImageRect centreOf(const ImageRect& bounds, double share);

}  // namespace zelvorin::sim
