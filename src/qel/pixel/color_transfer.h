// Gives one 8-bit plane the brightness distribution of another.
#pragma once

#include <cstdint>
#include <span>

#include "qel/mat.h"

namespace zelvorin::qel {

constexpr int kGrayLevels = 256;

// Counts the pixels of a k8U image that lie in `roi`, starting from zero.
void calcHist8uc1(const Mat& src, const Rect& roi, std::span<uint32_t, kGrayLevels> hist);

// A table that never decreases and maps the source's values onto the target's distribution. An empty source
// histogram gives the identity.
void matchHistogramLut(std::span<const uint32_t, kGrayLevels> target, std::span<const uint32_t, kGrayLevels> source,
                       std::span<uint8_t, kGrayLevels> lut);

// Replaces every pixel of a k8U image by its table entry.
void colorTransfer8u(std::span<const uint8_t, kGrayLevels> lut, Mat& dst);

}  // namespace zelvorin::qel
