// The ways in which a camera's image bypasses the engine.
#pragma once

#include <cstdint>
#include <optional>

#include "zoom/caller_records.h"

namespace zelvorin::zoom {

struct Handle;

// Copies between two well-formed images. Where none of its own pitches is smaller, `dst` takes over those of `src` and
// each plane moves as one block. kBadArgument for a missing image or another size or format, kUnsupported for a format
// that passThroughLayout does not know.
Status copyPassThrough(const PlanarImage* src, CallerImage* dst);

// The column of the reference camera at which the view of each camera begins; filled on first use.
using FovEdgeCache = std::optional<PerCamera<int32_t>>;

// kUnsupported, which here means "pass the frame through", when a request starts three pixels inside such an edge.
Status checkPassThroughRect(Handle& handle, int32_t left);

// A detail-enhanced copy of the last wide image.
class WideImageCache {
 public:
  // The buffer is kept for as long as the size and the format stay the same.
  void update(const PlanarImage& wide);
  // All zero while there is no buffer.
  const PlanarImage& image() const { return image_; }

 private:
  void allocateLike(const PlanarImage& wide);

  PlanarImage image_;
  Buffer<uint8_t> pixels_;
};

}  // namespace zelvorin::zoom
