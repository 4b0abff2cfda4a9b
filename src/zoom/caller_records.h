// The records of the public header, under names that keep them apart from the library's own.
#pragma once

#include <algorithm>
#include <span>

#include "fusion/frame.h"
#include "runtime/planar_image.h"
#include "zelvorin_fuse.h"

namespace zelvorin::zoom {

using fusion::kCameraCount;
using fusion::kPairCount;
using fusion::PerCamera;
using fusion::PerPair;
using enum fusion::Camera;
using enum fusion::Pair;

// Corners inclusive unless said otherwise. The values are unchecked, so even a width may overflow.
using CallerRect = ::ImageRect;
using CallerImage = ::PlanarImage;

// The requested view, then the current crop of each camera.
using FrameRects = std::span<const CallerRect, 1 + kCameraCount>;

constexpr bool isCamera(int64_t index) { return index >= 0 && index < kCameraCount; }

constexpr InclusiveRect importRect(const CallerRect& rect) { return {rect.left, rect.top, rect.right, rect.bottom}; }

inline PlanarImage importImage(const CallerImage& record) {
  PlanarImage image = {record.format, record.width, record.height};
  std::copy_n(record.plane, std::size(image.plane), image.plane);
  std::copy_n(record.pitch, std::size(image.pitch), image.pitch);
  return image;
}

// A count without the rectangles to go with it means no faces.
constexpr int32_t faceCountOf(const CameraFrameInfo& camera) {
  return camera.faces != nullptr ? camera.faceCount : std::min(camera.faceCount, 0);
}

}  // namespace zelvorin::zoom
