// Blob features for rectification: maxima of a box-filter Hessian, described by Haar-wavelet sums and paired by their
// descriptors. A pool may be null, as for runTasks.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "calib/math/integral_image.h"
#include "runtime/memory.h"
#include "runtime/task_pool.h"

namespace zelvorin::calib {

// For each of 3 x 3 sub-regions, column by column: the sums of dx, dy, |dx| and |dy|.
using RectDescriptor = std::array<int32_t, 36>;

struct RectFeature {
  float x = 0;
  float y = 0;
  float scale = 0;
  int32_t unused = 0;
  int32_t sign = 0;  // 1 when the Hessian's trace is not negative, as on a dark blob
  int32_t response = 0;
  RectDescriptor descriptor = {};
};

struct RectMatch {
  float x1 = 0;  // in the first image
  float y1 = 0;
  float x2 = 0;
  float y2 = 0;
  int32_t unused = 0;
};

struct BlobCandidate {
  int32_t x = 0;
  int32_t y = 0;
  int32_t sign = 0;
  int32_t response = 0;  // the Hessian's determinant, saturated
};

constexpr int kMaxRectFeatures = 500;

// The Hessian at a pixel from a filter of 3 * lobe pixels that reaches `border` pixels to each side. The filter must
// lie inside the image, clear of its first row and column.
BlobCandidate boxHessian(IntegralImage sums, int x, int y, int lobe, int border);

// Doubles the threshold until at most `limit` candidates exceed it. These move to the front, in order; returns their
// number.
int capFeatureCount(std::span<BlobCandidate> candidates, int32_t threshold, int limit);

// Writes the descriptors; zeros for a feature whose window leaves the image.
void describeFeatures(IntegralImage sums, std::span<RectFeature> features, TaskPool* pool);

// Replaces `features` by at most kMaxRectFeatures described ones, all more than 50 pixels from the edges.
Status detectFeatures(Plane<const uint8_t> image, int32_t threshold, Buffer<RectFeature>& features, TaskPool* pool);

// Replaces `matches` by a pair for each feature of `first` and its nearest descriptor among those close by in
// `second`, unless another feature of `first` is as near to that one. The matches are in the order of `first`; there
// are none when memory runs out.
Status matchFeatures(MemHandle mem, std::span<const RectFeature> first, std::span<const RectFeature> second,
                     TaskPool* pool, Buffer<RectMatch>& matches);

// Detects in both images, with a threshold that follows from the size of the first, and matches.
Status matchImagePair(MemHandle mem, Plane<const uint8_t> first, Plane<const uint8_t> second, TaskPool* pool,
                      Buffer<RectMatch>& matches);

}  // namespace zelvorin::calib
