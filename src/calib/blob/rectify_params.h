#pragma once

#include <array>
#include <cstdint>

#include "calib/blob/cali_block.h"

namespace zelvorin::calib {

// One camera as the stored records lay it out.
struct CameraParams {
  Intrinsics intrinsics;
  float skew = 0;
  float k1 = 0;
  float k2 = 0;
  float k3 = 0;
  float widthField = 0;  // see splitSizeField
  float heightField = 0;
};

// The input of calibrated rectification, and the layout of the calibration file and of the float blobs.
struct RectifyParams {
  CameraParams narrower;               // camera 1
  CameraParams wider;                  // camera 2
  std::array<float, 3> rotation = {};  // axis times angle, in radians
  std::array<float, 3> degrees = {};   // Euler angles; rectification does not read them
  std::array<float, 3> translation = {};
  float unused = 0;
  std::array<float, 2> formWeights = {};  // words 30 and 31
  std::array<float, 3> narrowerOdd = {};  // radial terms in r, r^3 and r^5
  std::array<float, 3> widerOdd = {};
  std::array<uint32_t, 9> reserved = {};
  std::array<uint32_t, 2> moduleWords = {};
  uint32_t lastWord = 0;
};
static_assert(sizeof(RectifyParams) == 200);

// Fills `params` with the translation negated and the tangential coefficients dropped; the unused and reserved words
// and the form weights keep their content. A record without a current narrower width first gets its calibrated sizes.
void packRectifyRecord(PairCaliRecord& record, RectifyParams& params);

}  // namespace zelvorin::calib
