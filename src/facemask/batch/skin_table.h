// How likely a colour is to be skin. tools/fit_skin_table.cpp makes the table.
#pragma once

#include <cstdint>
#include <span>

#include "facemask/core/image.h"

namespace zelvorin::facemask {

// [16][128][128] probabilities from 0 to 255, by Y, Cb and Cr.
extern const std::span<const uint8_t> colourProbLut;
inline constexpr const std::span<const uint8_t>& colourRefineLut = colourProbLut;

constexpr int colourLutIndex(Colour ycc) { return (ycc.c0 >> 4) * 16384 + (ycc.c1 >> 1) * 128 + (ycc.c2 >> 1); }

}  // namespace zelvorin::facemask
