// The innermost loops of the patch search: each compares one patch of the first image with bilinear samples of the
// second. With d the sample minus the patch's pixel, a cost is the sum of d^2, and the gradient of a Gauss-Newton step
// the sum of d times the patch's derivatives. The mean-normalised forms take the mean of d out of both.
#pragma once

#include <cstddef>
#include <cstdint>

#include "denseflow/engine.h"

namespace zelvorin::denseflow {

// A patch of the first image. Each pointer is to its top left element.
struct Patch {
  Size size;
  ptrdiff_t stride = 0;  // elements, for all three
  const uint8_t* I0 = nullptr;
  const int16_t* Ix = nullptr;
  const int16_t* Iy = nullptr;
  float sumX = 0;  // of Ix over the patch
  float sumY = 0;
};

// Where the second image is sampled. One row and one column more than the patch has are read.
struct PatchSample {
  const uint8_t* base = nullptr;
  ptrdiff_t stride = 0;
  float w00 = 1;  // weight of the pixel at the base position
  float w01 = 0;  // of the one to its right
  float w10 = 0;  // of the one below
  float w11 = 0;
};

struct PatchStep {
  float cost = 0;
  float gx = 0;
  float gy = 0;
};

float patchSsd2D(const Patch& patch, const PatchSample& sample);
float patchSsdMeanNorm2D(const Patch& patch, const PatchSample& sample);
PatchStep patchStep2D(const Patch& patch, const PatchSample& sample);
PatchStep patchStepMeanNorm2D(const Patch& patch, const PatchSample& sample);

// The same for samples that lie on a row. They read neither w10, w11, Iy nor sumY, and leave gy 0.
float patchSsd(const Patch& patch, const PatchSample& sample);
float patchSsdMeanNorm(const Patch& patch, const PatchSample& sample);
PatchStep patchStepH(const Patch& patch, const PatchSample& sample);
PatchStep patchStepMeanNormH(const Patch& patch, const PatchSample& sample);

}  // namespace zelvorin::denseflow
