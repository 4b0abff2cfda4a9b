#pragma once

#include <span>

#include "qel/geometry/border.h"
#include "qel/mat.h"

namespace zelvorin::qel {

// Blurs an 8-bit unsigned image by 1-4-6-4-1 in both directions and keeps every other row and column. A `dsize` of
// 0 x 0 means half the source, rounded up; twice a given side must be within 2 of the source's. dst may be src.
void pyrDown(const Mat& src, Mat& dst, Size dsize = {}, BorderType borderType = BorderType::kReflect101);

// Fills pyramid[0] to pyramid[maxLevel]. Level 0 shares the source's buffer.
void buildPyramid(const Mat& src, std::span<Mat> pyramid, int maxLevel, BorderType borderType);

}  // namespace zelvorin::qel
