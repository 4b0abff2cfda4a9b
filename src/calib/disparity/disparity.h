// Dense disparity of a rectified pair: census costs on a sparse grid, cross aggregation, semi-global matching, region
// filling, and an edge-aware solve at full size.
#pragma once

#include <cstdint>

#include "calib/disparity/search.h"
#include "runtime/memory.h"
#include "runtime/planar_image.h"
#include "runtime/status.h"
#include "runtime/task_pool.h"

namespace zelvorin::calib {

enum class NODISCARD DisparityStatus : int32_t {
  kOk = 0,
  kOutOfMemory = 4,  // before anything is written
  kRejected = 5,     // an empty or oversized range, an image smaller than a grid cell, or a frame too dark to match
  kNoConfidencePlane = -1,  // out of memory at the last stage: the levels are upsampled, but inverted and unsolved
};

// What the temporal mode carries from frame to frame. It belongs to one size of image and allocates on first use.
struct DisparityHistory {
  explicit DisparityHistory(MemHandle mem = kHeap) : planes(mem) {}

  bool firstFrame = true;
  int32_t frameCounter = 0;  // frames since the homography estimate settled
  Buffer<uint8_t> planes;    // the previous disparity, colour guide and confidence on the grid
};

// In the temporal mode, once the estimate has settled, only every so many frames are matched afresh.
constexpr int kRematchInterval = 6;

// A camera's image, and for every pixel of `levels` the position in it to sample. The maps have no padding.
struct DisparityView {
  const PlanarImage* image = nullptr;
  const float* mapX = nullptr;
  const float* mapY = nullptr;
};

struct DisparityJob {
  MemHandle mem = kHeap;
  TaskPool* pool = nullptr;  // may be null, as for runTasks
  DisparityView first;       // the levels lie in this camera's rectified view
  DisparityView second;
  const uint8_t* color = nullptr;  // the first image in that view, three bytes a pixel without padding
  DisparitySearch search;

  DisparityHistory* history = nullptr;  // given in the temporal mode (0), null in the per-frame mode (1)
  bool estimatePending = true;          // read in the temporal mode only

  // The result, without padding; it gives the size of the view. With step = 256 / search.count(), a disparity d
  // becomes about step * (d - minDisparity), and 255 minus that for the orientations 2 and 3.
  Plane<uint8_t> levels;
  Plane<uint8_t> output;               // gets markRejected when a frame is too dark; may be empty
  PlanarImage* regionImage = nullptr;  // if given, becomes a cleared gray image of the grid's size; it has the room
};

// Nothing is written after kOutOfMemory or a rejected range.
DisparityStatus estimateDisparity(const DisparityJob& job);

// Fills a plane with the pattern that stands for "no levels": 200 everywhere, padding included, but for two zeros.
void markRejected(Plane<uint8_t> levels);

}  // namespace zelvorin::calib
