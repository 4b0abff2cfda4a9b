// Shrinking and colour conversion ahead of matching. Every image here is packed: its channels are interleaved and its
// rows follow each other without padding, whatever pitch a record states.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/planar_image.h"

namespace zelvorin::calib {

// Converts `src` to three bytes a pixel and shrinks it by `factor`. The caller gives `dst` its plane and src's size
// divided by the factor; its format and pitch are set here. `dst` is untouched after kOutOfMemory, and after
// kUnsupported, the answer to any format but the three-byte ones, gray, NV12 and NV21.
Status prepareStereoImage(MemHandle mem, const PlanarImage& src, PlanarImage& dst, int factor);

// Writes (width / factor) x (height / factor) pixels, each a truncated mean of samples from its block.
void downscaleByFactor(const uint8_t* src, uint8_t* dst, int width, int height, int factor, int channels);

// The kernels of the factors 2, 3 and 4, which take four samples a block. The views count bytes, not pixels, and may
// have padding; `dst` gives the size.
void boxDown2(Plane<const uint8_t> src, Plane<uint8_t> dst, int channels);
void boxDown3(Plane<const uint8_t> src, Plane<uint8_t> dst, int channels);
void boxDown4(Plane<const uint8_t> src, Plane<uint8_t> dst, int channels);

// From limited-range luma followed at once by V,U pairs (height / 2 rows of `width` bytes) to B,G,R.
void yuv420ToRgb(const uint8_t* src, uint8_t* dst, int width, int height);

// The square root, rounded down.
uint32_t isqrt32(uint32_t value);

}  // namespace zelvorin::calib
