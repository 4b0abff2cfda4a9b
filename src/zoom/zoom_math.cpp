/*
 * Converts between crops and zooms and divides a request's zoom among the cameras. Rectangles here
 * include their right and bottom pixels, so both directions correct by one and a centred crop
 * gives back its zoom up to rounding.
 */
#include "zoom/zoom_math.h"

#include <cmath>

#include "fusion/zoom_segments.h"
#include "runtime/numeric.h"

namespace zelvorin::zoom {
namespace {

// Rounding a crop to whole pixels makes its two zooms differ by less than this.
constexpr double kSameZoomTolerance = 0.01;
constexpr float kMinViewRatioOff = 0.001f;

float axisZoom(uint32_t whole, int32_t first, int32_t last) {
  // Converted before subtracting, so extreme coordinates cannot overflow an integer.
  const float difference = static_cast<float>(last) - static_cast<float>(first);
  return static_cast<float>(whole / (double{difference} + 1));
}

}  // namespace

float zoomOfRect(uint32_t width, uint32_t height, const CallerRect& rect) {
  if (isRectEmpty(rect)) return 0;
  const float across = axisZoom(width, rect.left, rect.right);
  const float down = axisZoom(height, rect.top, rect.bottom);
  // For 4000 x 3000, a 1333 x 1000 crop has zooms 3.0008 and 3 and gives the horizontal one; a
  // 1000 x 1500 crop has 4 and 2 and gives 2.
  return std::abs(across - down) < kSameZoomTolerance || across < down ? across : down;
}

CallerRect centredCropRect(uint32_t width, uint32_t height, float zoom) {
  if (!(zoom > 0)) return {};
  const float cropWidth = static_cast<float>(width) / zoom;
  const float cropHeight = static_cast<float>(height) / zoom;
  const float marginX = (static_cast<float>(width) - cropWidth) * 0.5f;
  const float marginY = (static_cast<float>(height) - cropHeight) * 0.5f;
  // At zoom 2, 4000 x 3000 gives {1000, 750, 2999, 2249}. A zoom below 1 makes the margins
  // negative, and the crop extends past the image.
  return {roundTo(marginX), roundTo(marginY), roundTo(cropWidth + marginX - 1), roundTo(cropHeight + marginY - 1)};
}

float remapZoomByMinView(float minViewRatio, float fovRatio, float zoom) {
  if (minViewRatio >= 1 || minViewRatio <= kMinViewRatioOff || zoom >= 1) return zoom;
  const double wholeView = 1.0 / fovRatio;
  // With minViewRatio 0.5 and fovRatio 1.25, zoom 0.5 becomes 0.8 and 0.75 becomes 0.9; the line
  // meets the unchanged range at 1.
  return static_cast<float>(wholeView + (1 - wholeView) * (zoom - minViewRatio) / (1.0 - minViewRatio));
}

Status getPerCameraZoom(const PerPair<float>& ratios, PerPair<float>& mappedRatios, PerCamera<float>& out,
                        uint32_t mode, const PerCamera<int32_t>& present, float zoom) {
  const int cameraCount = fusion::countPresent(present);
  if (cameraCount < 2) return Status::kUnsupported;
  const float real = fusion::mapZoomToSegment(cameraCount, ratios, mappedRatios, zoom);
  if (mode != ZLVRN_ZOOM_MODE_PER_CAMERA) return Status::kOk;

  const auto [toWide, toTele] = fusion::chainFactors(cameraCount, ratios);
  out[kUltraWide] = real;
  out[kWide] = real < toWide ? 1 : real / toWide;
  // With factors 2 and 3, a zoom of 12 gives wide 6 and tele 2, while 4 gives wide 2 and tele 1.
  // With two cameras the tele entry keeps its old value.
  if (cameraCount == kCameraCount) out[kTele] = real < toWide * toTele ? 1 : real / toWide / toTele;
  return Status::kOk;
}

}  // namespace zelvorin::zoom
