// From tracked pairs to a motion field: pairs outside the region become undecided, two RANSAC passes keep the pairs
// that follow the main motion or a second one, and the grid is fitted to those.
#pragma once

#include <cstdint>

#include "align/motion/match_list.h"
#include "runtime/planar_image.h"

namespace zelvorin::align {

// What a fit needs to know about the frame.
struct MotionFitContext {
  MemHandle mem = kHeap;
  Plane<const uint8_t> auxWork;  // guides the grid fit
  // While dispMax - dispMin is at most dispLimit the scene is flat enough to readmit pairs that agree with the grid.
  int dispMax = 0;
  int dispMin = 0;
  int dispLimit = 0;
};

// `working` gives only its size, the one the list was created for; a null region is all of it. The result is the
// status of the first RANSAC pass when that fails, else that of the grid fit.
// A uses ransacFitA and lets every pair pull on every vertex; B uses ransacFitB and only the pairs near a vertex.
Status fitMatchMotionA(const MotionFitContext& context, MatchList& list, const PlanarImage& working,
                       const ImageRect* region);
Status fitMatchMotionB(const MotionFitContext& context, MatchList& list, const PlanarImage& working,
                       const ImageRect* region);

}  // namespace zelvorin::align
