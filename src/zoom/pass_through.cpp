/*
 * Serves the frames that skip the engine: it copies an image unchanged, decides from a request's
 * left edge whether to do so, and keeps an enhanced copy of the wide image. The copy and the cache
 * both take their plane sizes from passThroughLayout, so they handle the same formats. The edges
 * are computed once per handle, from the sizes and fields of view that it holds at the first
 * check.
 */
#include "zoom/pass_through.h"

#include <algorithm>
#include <cstring>

#include "enhance/luma_detail.h"
#include "runtime/numeric.h"
#include "zoom/handle.h"
#include "zoom/image_layout.h"

namespace zelvorin::zoom {
namespace {

PerCamera<int32_t> findFovEdges(const Handle& handle) {
  const auto activeWidth = static_cast<float>(handle.sizes[handle.referenceCamera].activeWidth);
  PerCamera<int32_t> edges;
  for (int camera = 0; camera < kCameraCount; ++camera) {
    // With 4000 active pixels and a view half as wide as the reference camera's, the edge is (4000
    // - 2000) / 2 = 1000. A wider view than the reference gives a negative edge.
    edges[camera] =
        truncateTo((activeWidth - activeWidth * handle.fov[camera] / handle.fov[handle.referenceCamera]) / 2);
  }
  return edges;
}

}  // namespace

Status copyPassThrough(const PlanarImage* src, CallerImage* dst) {
  if (src == nullptr || dst == nullptr || src->plane[0] == nullptr || dst->plane[0] == nullptr) {
    return Status::kBadArgument;
  }
  if (src->width != dst->width || src->height != dst->height || src->format != dst->format) return Status::kBadArgument;
  if (planeByteSize(*src) < 1) return Status::kUnsupported;

  const ImageLayout layout = passThroughLayout(*src);
  const bool pitchesFit = std::equal(src->pitch, src->pitch + layout.planeCount, dst->pitch, std::less_equal());
  // The caller sees the new pitches in its own record. They must be set before the block copy,
  // which carries the source's row spacing and padding along.
  if (pitchesFit) std::copy_n(src->pitch, std::size(src->pitch), dst->pitch);

  for (int i = 0; i < layout.planeCount; ++i) {
    const auto [rowBytes, rows] = layout.planes[i];
    if (pitchesFit) {
      std::memmove(dst->plane[i], src->plane[i], static_cast<size_t>(src->pitch[i]) * rows);
    } else {
      const int columns = static_cast<int>(rowBytes);
      copyPlane({src->plane[i], columns, rows, src->pitch[i]}, Plane(dst->plane[i], columns, rows, dst->pitch[i]));
    }
  }
  return Status::kOk;
}

Status checkPassThroughRect(Handle& handle, int32_t left) {
  if (!handle.fovEdgeCache) handle.fovEdgeCache = findFovEdges(handle);
  for (const int64_t edge : *handle.fovEdgeCache) {
    // The first edge that the request is near decides.
    if (left > edge && left <= edge + 4) return left == edge + 3 ? Status::kUnsupported : Status::kOk;
  }
  return Status::kOk;
}

void WideImageCache::update(const PlanarImage& wide) {
  if (!sameSize(image_, wide) || image_.format != wide.format) allocateLike(wide);
  // After a failed allocation image_ has no size, so the next frame differs from it and tries
  // again.
  if (pixels_.empty()) return;
  enhance::FilterParams params;
  (void)enhance::getFilterDefaults(&params);
  (void)enhance::enhanceLumaDetail(kHeap, &wide, &params, &image_);
}

void WideImageCache::allocateLike(const PlanarImage& wide) {
  // Cleared first, so that an early return leaves no pointers into the released buffer.
  image_ = {};
  pixels_.reset();
  const int64_t bytes = planeByteSize(wide);
  if (bytes < 1 || failed(pixels_.assign(bytes, 0))) return;

  image_ = {wide.format, wide.width, wide.height};
  const ImageLayout layout = passThroughLayout(wide);
  uint8_t* next = pixels_.data();
  for (int i = 0; i < layout.planeCount; ++i) {
    image_.plane[i] = next;
    image_.pitch[i] = wide.pitch[i];
    next += int64_t{wide.pitch[i]} * layout.planes[i].rows;
  }
}

}  // namespace zelvorin::zoom
