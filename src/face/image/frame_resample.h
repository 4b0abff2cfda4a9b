// Turns a frame of any format into the gray image that the detector works on, and marks what cannot be skin.
#pragma once

#include <cstdint>

#include "runtime/planar_image.h"

namespace zelvorin::face {

struct Resampling {
  Plane<uint8_t> gray;
  PlanarImage source;    // the crop, at least 1 x 1; the kernels do not look at its format
  int32_t step = 65536;  // source pixels per gray pixel on both axes, in 16.16 fixed point
  // One byte for each 2 x 2 gray pixels. Colours that cannot be skin are cleared and the rest left alone. Without a
  // map no chroma is read.
  Plane<uint8_t> skinMap{};
  int32_t skinFlag = 1;  // other values ask for more red, in the kernels that test for it
};

// Bilinear, gray only, from a plane of bytes.
void cropResizeGray(const Resampling& job);

// Bilinear, by format code. All test skin by its chroma, except 2050, which tests that red dominates.
void cropResize513(const Resampling& job);
void cropResize1281(const Resampling& job);
void cropResize1537(const Resampling& job);
void cropResize1539(const Resampling& job);
void cropResize2049(const Resampling& job);
void cropResize2050(const Resampling& job);
void cropResize2051(const Resampling& job);
void cropResizeBgrx(const Resampling& job);
void cropResizeRgbx(const Resampling& job);

// Nearest neighbour. They test that red dominates.
void rgb32ToGray770(const Resampling& job);
void rgb32ToGray773(const Resampling& job);

// Runs the kernel of the source's format. False, with nothing written, when there is none or a plane is missing.
bool resampleByFormat(const Resampling& job);

}  // namespace zelvorin::face
