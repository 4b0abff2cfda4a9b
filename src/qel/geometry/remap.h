// Sampling at positions given per pixel. Positions are absolute source coordinates in one of three forms:
//   float pair         map1 k32F holds x, map2 k32F holds y
//   float interleaved  map1 k32FC2 holds x and y, map2 is empty
//   fixed point        map1 k16SC2 holds whole pixels, map2 k16U holds 32 * (y fraction) + (x fraction) in 1/32 pixel
#pragma once

#include <array>

#include "qel/geometry/border.h"
#include "qel/geometry/interpolation.h"
#include "qel/mat.h"

namespace zelvorin::qel {

constexpr int k16SC2 = makeType(k16S, 2);
constexpr int k32FC2 = makeType(k32F, 2);

// One value for each of up to four channels.
using Scalar = std::array<double, 4>;

// Makes dst an image of the maps' size and src's type, by INTER_NEAREST or INTER_LINEAR; the latter rounds positions
// to 1/32 pixel and serves neither k8S nor k32S. A position that is NaN lies outside, to the left or above.
// `borderValue` serves BorderType::kConstant. dst may be src.
void remap(const Mat& src, Mat& dst, const Mat& map1, const Mat& map2, Interpolation interpolation,
           BorderType borderType, const Scalar& borderValue = {});

// Converts maps between fixed point and either float form. `dstm1type` is the type wanted for dstmap1; 0 or less
// picks k32FC2 for fixed-point input and k16SC2 for float input. `nninterpolate` asks for fixed point without
// fractions, rounded to the nearest pixel.
void convertMaps(const Mat& map1, const Mat& map2, Mat& dstmap1, Mat& dstmap2, int dstm1type, bool nninterpolate);

}  // namespace zelvorin::qel
