#pragma once

#include <cstdint>

#include "runtime/plane.h"

namespace zelvorin::calib {

// One frame's result on the grid: three planes that lie back to back in a block.
struct GridFrame {
  static constexpr int kBytesPerPixel = 5;

  GridFrame() = default;
  GridFrame(uint8_t* block, int width, int height)
      : disparity(block, width, height),
        confidence(disparity.row(height), width, height),
        guide(confidence.row(height), 3 * width, height) {}

  Plane<uint8_t> disparity;
  Plane<uint8_t> confidence;
  Plane<uint8_t> guide;  // three bytes a pixel
};

// Blends the disparity and the confidence of `current` with those of `previous`, averaged over 7 x 7 pixels that weigh
// more the closer their colour was to the pixel's present one.
void colorWeightedSmooth(const GridFrame& current, const GridFrame& previous);

}  // namespace zelvorin::calib
