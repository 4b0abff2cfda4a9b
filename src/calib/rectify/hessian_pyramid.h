// Box-Hessian responses at other scales than the one that rectification uses.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "calib/rectify/features.h"

namespace zelvorin::calib {

// The responses of one filter at every `step`-th pixel.
struct HessianLayer {
  int step = 1;
  int filter = 0;  // pixels, an odd multiple of 3
  PlaneBuffer<int32_t> responses;
  PlaneBuffer<uint8_t> signs;
};

// Computes every sample of an allocated layer. The response is 0 where the filter does not fit.
void fillHessianLayer(IntegralImage sums, HessianLayer& layer);

struct HessianPyramid {
  IntegralImage sums;
  int octaves = 1;  // 1 to 5
  int initialStep = 1;
  int32_t threshold = 0;
  std::array<HessianLayer, 12> layers = {};
  int layerCount = 0;
};

// Both detectors replace the pyramid's layers by new ones under `mem`, write features without descriptors, and return
// their number; one less when `features` has filled up. There is no result when memory runs out or the step is below 1.

// Builds all octaves, but searches only the 15-pixel filter of the first. It does not write the responses.
std::optional<int> buildResponsePyramid(MemHandle mem, HessianPyramid& pyramid, std::span<RectFeature> features);

// Builds one layer whose filter grows with the image, and refines its maxima between the samples.
std::optional<int> detectSingleLayer(MemHandle mem, HessianPyramid& pyramid, std::span<RectFeature> features);

}  // namespace zelvorin::calib
