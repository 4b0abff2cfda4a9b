// Follows each pixel of the crop into the scaled view, along its disparity, and out into the narrower image.
#pragma once

#include <cstdint>

#include "fusion/stages/rectification/inverse_map.h"
#include "runtime/task_pool.h"

namespace zelvorin::fusion {

// The disparity of each pixel of the scaled view, as the wider camera sees it: level * perLevel + offset.
struct DisparityMap {
  Plane<const uint8_t> levels;
  float perLevel = 0;
  float offset = 0;
  bool vertical = false;
};

// The planes to write all have the size that the inverse map was built for.
struct RectifyBandJob {
  const InverseMap& inverseMap;
  calib::ConstFloatMaps toNarrower;
  DisparityMap disparity;
  float narrowerScale;  // from the narrower image to the field's size

  Plane<const uint8_t> viewLevels;  // of the scaled view, with their holes
  Plane<uint8_t> cropLevels;        // takes those, wherever the crop lies inside the view
  calib::FloatMaps field;           // takes the displacement to the narrower image, scaled to its own size
};

// Does some rows, and widens `inside` to the pixels that stay clear of the view's edges.
Status rectifyBandTask(const RectifyBandJob& job, RowRange rows, InclusiveRect& inside);

// Does all rows on the pool. `inside` is inverted when no pixel stays clear.
Status computeDisplacementField(const RectifyBandJob& job, TaskPool* pool, InclusiveRect& inside);

}  // namespace zelvorin::fusion
