// The library's images and rectangles as the toolkit's.
#pragma once

#include "qel/mat.h"
#include "runtime/planar_image.h"

namespace zelvorin::qel {

// True when plane 0 is a plain gray image.
constexpr bool hasGrayPlane(uint32_t format) {
  return format == ZQ_COLOR_FMT_GRAY || format == ZQ_COLOR_FMT_YUV444P || isNv12OrNv21(format);
}

// A header over plane 0: one channel for the formats above, three for BGR24, and an empty Mat for any other.
inline Mat wrapAsMat(const PlanarImage& image) {
  const bool isColour = image.format == ZQ_COLOR_FMT_BGR24;
  if (image.bounds().empty() || !(isColour || hasGrayPlane(image.format))) return {};
  return {image.height, image.width, makeType(k8U, isColour ? 3 : 1), image.plane[0], image.pitch[0]};
}

constexpr Rect toRect(const ImageRect& rect) { return {rect.left, rect.top, rect.width(), rect.height()}; }

}  // namespace zelvorin::qel
