// Derivatives of one-channel images. Outputs are created with the source's size unless stated otherwise, and an
// output may be the source itself.
#pragma once

#include <cstdint>

#include "qel/geometry/border.h"
#include "qel/mat.h"

namespace zelvorin::qel {

// The unscaled 3 x 3 Sobel responses of a k8U image, as k16S. Every border type but kReflect101 replicates.
void spatialGradient3x3(const Mat& src, Mat& dx, Mat& dy, BorderType borderType = BorderType::kReflect101);

// The Sobel response along x (runHor) or y (runVer) divided by 8, with replicated edges. T is the source's element:
// uint8_t or int16_t (exact within +-8191) give k16S, truncated towards zero; float gives k32F.
template <typename T>
void runHor(const Mat& src, Mat& dst);
template <typename T>
void runVer(const Mat& src, Mat& dst);

// Half the central difference of a k32F image along x or y. The first and last column or row get the whole one-sided
// difference, and a lone one gets 0.
void SobelHori3x1_32f(const Mat& src, Mat& dst);
void SobelVert1x3_32f(const Mat& src, Mat& dst);

// The same with the central difference not halved.
void SobelHori3x1_32f2(const Mat& src, Mat& dst);
void SobelVert1x3_32f2(const Mat& src, Mat& dst);

// The Sobel responses of a k8U image, divided by 8 and rounded, and weight = 1 / (4k + gx^2 + gy^2). The caller
// creates the outputs, apart from the source: gx and gy k8S, weight k32F. A response of 128 is stored as 127.
void calcGradientWeights(const Mat& src, Mat& gx, Mat& gy, Mat& weight, uint32_t k);
// The same without the weights.
void calcGradients(const Mat& src, Mat& gx, Mat& gy);

}  // namespace zelvorin::qel
