// Between rectangles and zooms. A zoom is the size of the whole divided by the size of the part.
#pragma once

#include <cstdint>

#include "zoom/caller_records.h"

namespace zelvorin::zoom {

// True when all four fields are 0, which is how a caller says "none".
constexpr bool isRectEmpty(const CallerRect& rect) { return (rect.left | rect.top | rect.right | rect.bottom) == 0; }

// The smaller of the two axes' zooms, or the horizontal one when they nearly agree. 0 for an empty rectangle.
float zoomOfRect(uint32_t width, uint32_t height, const CallerRect& rect);

// Empty unless the zoom is above 0.
CallerRect centredCropRect(uint32_t width, uint32_t height, float zoom);

// Spreads the zooms from minViewRatio to 1 over 1 / fovRatio to 1, so that the widest request is the ultra-wide
// camera's whole view. Changes nothing from zoom 1 up, or when minViewRatio lies outside (0.001, 1).
float remapZoomByMinView(float minViewRatio, float fovRatio, float zoom);

// Splits a zoom into what each camera must crop, at least 1 for the wide and the tele one. `out` is written only in
// ZLVRN_ZOOM_MODE_PER_CAMERA. kUnsupported with fewer than two cameras present.
Status getPerCameraZoom(const PerPair<float>& ratios, PerPair<float>& mappedRatios, PerCamera<float>& out,
                        uint32_t mode, const PerCamera<int32_t>& present, float zoom);

}  // namespace zelvorin::zoom
