// The motion field of a MatchList: a coarse grid of displacements, so that the image can bend locally.
#pragma once

#include <cstdint>

#include "align/motion/match_list.h"
#include "runtime/geometry.h"
#include "runtime/plane.h"

namespace zelvorin::align {

enum class GridFitMode {
  kAllPoints,  // every pair pulls on every vertex
  kCellLists,  // only the pairs within 256 pixels do
};

struct GridFitSettings {
  int width = 0;  // of the frame, as given to createMatchList
  int height = 0;
  Plane<const uint8_t> guideImage;  // the frame at any size
  int intensityLimit = 0;           // a pair has no pull on a vertex whose guide level is twice this far from its own
  GridFitMode mode = GridFitMode::kAllPoints;
  int coordinateScale = 1;
  int minInlierCount = 4;
};

// Gives every vertex inside the guide image the mean displacement of the accepted pairs, weighted by nearness and by
// likeness in the guide. kUnsupported, with the grid still computed, when the pairs are too few or move by more than
// a tenth of the frame on average. kBadArgument (settings that do not fit the list) and kOutOfMemory leave it alone.
Status fitGridMotion(MemHandle mem, MatchList& list, const GridFitSettings& settings);

// One component of the motion at a point of the frame, as the motion is applied to pairs and flow maps: bilinear
// between the vertices, with x rounded to the nearest pixel first and the cell row picked by the nearest whole y, while
// y keeps its fraction.
float sampleGridMotion(Plane<const float> grid, int shift, float x, float y);

// Accepts the undecided pairs whose displacement is within 2 pixels of the grid's, and counts those that are not.
int countGridOutliers(MatchList& list);

// Adds the grid's motion to the matched position of every pair that is not rejected.
void applyGridMotion(MatchList& list);

// Takes the grid's motion, in map cells, out of two flow maps of one size that cover a frame the size of `region`.
// Maps of fewer than 64 rows are left alone.
void subtractGridMotion(const ImageRect& region, Plane<float> mapX, Plane<float> mapY, const MatchList& list);

}  // namespace zelvorin::align
