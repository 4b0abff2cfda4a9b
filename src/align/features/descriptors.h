// Oriented binary descriptors: 256 comparisons between 5 x 5 box sums around a keypoint, with the pattern of boxes
// turned towards the patch's intensity centroid.
#pragma once

#include <array>
#include <cstdint>

#include "align/features/fast_corners.h"
#include "runtime/planar_image.h"

namespace zelvorin::align {

constexpr int kDescriptorBytes = 32;

// One descriptor a row.
using DescriptorArray = PlaneBuffer<uint8_t>;
using DescMatrix = PlaneBuffer<int32_t>;

// The pattern at each orientation, as offsets into an integral image of one row length.
struct PatternCache {
  DescMatrix offsets;  // a row for each orientation, a column for each point
  int rowLength = 0;   // 0 while there is none
};

// Belongs to one thread.
struct OrbConfig {
  static constexpr int kBorder = 20;       // the turned pattern reaches 18 pixels, and its boxes 2 more
  static constexpr int kPatchRadius = 16;  // of the disc that gives the orientation

  MemHandle mem = kHeap;
  std::array<int, kPatchRadius + 1> halfWidths{};  // of the disc, by distance from its centre row or column
  PatternCache pattern;
};

// On kOutOfMemory `config` is null.
Status createOrbConfig(Owned<OrbConfig>& config, MemHandle mem);

// Both give zeroed memory, or kOutOfMemory. A null config is kBadArgument.
Status allocDescMatrix(DescMatrix& matrix, int rows, int cols, MemHandle mem);
Status allocDescriptorArray(const OrbConfig* config, DescriptorArray& descriptors, int count, int size);

// These give memory back before its owner is destroyed.
inline void destroyOrbConfig(Owned<OrbConfig>& config) { config.reset(); }
inline void freePatternCache(PatternCache& cache) { cache = {}; }
inline void freeDescriptorArray(DescriptorArray& descriptors) { descriptors = {}; }

// Drops the keypoints within kBorder of the image's edge and describes the others, in order, from the first row of
// `descriptors` on. The luma of gray, YUV444P, NV12, NV21 and luma-first packed images is read; any other counts as
// black. kBadArgument for a null pointer or too few rows, kUnsupported for rows that are not kDescriptorBytes long,
// or kOutOfMemory; nothing is changed then.
Status computeOrbDescriptors(OrbConfig* config, const PlanarImage& image, Buffer<Keypoint>* keypoints,
                             DescriptorArray* descriptors);

}  // namespace zelvorin::align
