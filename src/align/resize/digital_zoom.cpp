#include "align/resize/digital_zoom.h"

#include "align/resize/bilinear.h"
#include "runtime/image_copy.h"

namespace zelvorin::align {
namespace {

// Less missing zoom than this is not worth the blur of a resize.
constexpr double kSmallestDigitalZoom = 0.05;
// A camera that misses less zoom than this delivers the frame's view.
constexpr double kZoomMatchTolerance = 0.02;

}  // namespace

Status centredDigitalZoom(MemHandle mem, const PlanarImage& src, const PlanarImage& dst, float zoomOfSrc,
                          float zoomWanted) {
  const bool needsZoom = zoomOfSrc > 0 && zoomWanted - kSmallestDigitalZoom >= zoomOfSrc;
  if (!needsZoom) return copyPlanarImage(&dst, &src);

  const float width = src.width * zoomOfSrc / zoomWanted;
  const float height = src.height * zoomOfSrc / zoomWanted;
  const float left = (src.width - width) * 0.5f;
  const float top = (src.height - height) * 0.5f;
  CropRect crop{left, top, left + width, top + height};
  return resizeBilinearCrop(mem, src, dst, &crop);
}

Status copyIfZoomMatches(const PlanarImage& src, const PlanarImage& dst, uint32_t& flag, float zoomOfSrc,
                         float zoomWanted) {
  if (zoomWanted - kZoomMatchTolerance >= zoomOfSrc) return Status::kBadArgument;
  flag = 0;
  return copyPlanarImage(&dst, &src);
}

}  // namespace zelvorin::align
