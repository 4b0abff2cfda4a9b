// The stages of one pyramid level of the patch-based engines: a sparse grid of overlapping patches is searched for in
// the second image, and the patches that cover a pixel then vote on its flow.
#pragma once

#include <limits>

#include "denseflow/engine.h"
#include "qel/geometry/interpolation.h"

namespace zelvorin::denseflow {

struct PatchGeometry {
  int patchWidth = 0;
  int patchHeight = 0;
  int strideX = 0;  // from one patch to the next; no more than a patch's side
  int strideY = 0;
  int borderX = 0;  // added on each side of the second image; no less than a patch's side
  int borderY = 0;

  static constexpr PatchGeometry square(int patchSize, int patchStride, int borderSize) {
    return {patchSize, patchSize, patchStride, patchStride, borderSize, borderSize};
  }
  constexpr int patchCols(int levelWidth) const { return (levelWidth - patchWidth) / strideX + 1; }
  constexpr int patchRows(int levelHeight) const { return (levelHeight - patchHeight) / strideY + 1; }
};

// Distances are in patch widths, and ratios are of patch costs.
struct PatchFlowParameters {
  FlowAxes axes = FlowAxes::kBoth;
  PatchGeometry geometry = PatchGeometry::square(8, 3, 16);
  float levelScale = 0.5f;  // from one level to the next coarser one
  qel::Interpolation pyramidInterpolation = qel::INTER_AREA;
  int descentIterations = 25;     // for each patch, shared out among the passes
  bool spatialCandidates = true;  // try the neighbours' flows, in a forward and a backward pass
  bool descentEnabled = true;
  bool meanNormalised = true;   // ignore a brightness offset between two patches
  float callerSsdRatio = 0.7f;  // that the caller's flow must beat
  float callerMaxJump = 0.5f;
  float neighbourSsdRatio = 0.7f;
  float neighbourMaxJump = 0.5f;
  float descentStopRatio = 0.9f;  // the descent ends with a step that gains less
  float descentMaxChange = 0.5f;
  int refineIterations = 5;  // below 1, no level is refined
  float refineAlpha = 20;
  float refineGamma = 10;
  float refineDelta = 5;

  constexpr bool hasV() const { return axes == FlowAxes::kBoth; }
};

// The images and flows of one level, all without padding. Horizontal engines leave the V fields empty.
struct PatchLevel {
  Mat pyrI0, pyrI1;
  Mat pyrI1Ext;                // with a border that repeats the edge
  Mat pyrI0x, pyrI0y;          // Sobel responses, not divided by 8
  Mat pyrU, pyrV;              // the dense flow, in this level's pixels
  Mat pyrCallerU, pyrCallerV;  // the caller's flow as a candidate; empty for none
};

// One value for each patch, k32F. The buffers are made for the finest level, and each level uses their start.
// Horizontal engines leave those of V and Y empty.
struct PatchGrid {
  int patchCols = 0;
  int patchRows = 0;
  Mat sparseU, sparseV;                                // the flow of each patch
  Mat sumXX, sumYY, sumXY, sumX, sumY;                 // of the derivatives and their products over each patch
  Mat rowSumXX, rowSumYY, rowSumXY, rowSumX, rowSumY;  // the same for each image row and patch column

  void allocate(const PatchFlowParameters& parameters, Size finestLevel);
  int indexOf(int row, int column) const { return row * patchCols + column; }
  Flow flowAt(int index) const { return {sparseU.ptr<float>()[index], sparseV.data ? sparseV.ptr<float>()[index] : 0}; }
};

// Lays the grid over a level and fills its sums.
void computePatchSums(const PatchFlowParameters& parameters, const PatchLevel& level, PatchGrid& grid);

// The open interval that one flow component must lie in after a descent, in the level's pixels.
struct FlowBounds {
  double min = -std::numeric_limits<double>::infinity();
  double max = std::numeric_limits<double>::infinity();

  bool admits(float value) const { return min < value && value < max; }
};

// Neighbour candidates stay inside the rectangle of patches being searched.
enum class BlockSearch {
  kEachAlone,     // the result does not depend on the number of threads
  kMergedByTask,  // a task whose blocks form a rectangle searches them as one
};

struct SearchRules {
  BlockSearch blocks = BlockSearch::kEachAlone;
  FlowBounds boundsU;
  FlowBounds boundsV;
};

// Fills the grid's flow: each patch starts from the level's flow at its centre, tries its candidates and descends.
void runInverseSearch(const PatchFlowParameters& parameters, const SearchRules& rules, const PatchLevel& level,
                      PatchGrid& grid);

// Replaces the level's flow by the weighted mean of the patches that cover each pixel.
void runDensification(const PatchFlowParameters& parameters, const PatchGrid& grid, PatchLevel& level);

}  // namespace zelvorin::denseflow
