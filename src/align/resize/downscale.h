// The general way from a frame to a work image.
#pragma once

#include "runtime/planar_image.h"
#include "runtime/thread.h"

namespace zelvorin::align {

// Resizes `rect` of `src` (null: everything; clipped to it) into `dst`: decimation by the largest even factor up to 8,
// then a bilinear step for the remainder. It also enlarges. `dst` is gray, and takes the luma; a YUV444P one works
// where either step alone reaches its size. kBadArgument for an empty rectangle, or kOutOfMemory.
Status downscaleImage(MemHandle mem, const PlanarImage& src, const PlanarImage& dst, const ImageRect* rect = nullptr);

// One downscaleImage in the background. Declare it after the images, so that an early return waits for it first.
struct DownscaleJob {
  PlanarImage src;
  PlanarImage dst;
  ImageRect rect;
  Status status = Status::kOk;
  Worker worker;
};

// Waits for what `job` was still doing and starts it anew; runs it here when no thread can be had. The pixels of both
// images belong to the job until it is joined.
void startDownscaleThread(const PlanarImage& src, const PlanarImage& dst, const ImageRect* rect, DownscaleJob& job);

// Waits for the job and returns the status of its downscaleImage.
Status joinDownscaleThread(DownscaleJob& job);

}  // namespace zelvorin::align
