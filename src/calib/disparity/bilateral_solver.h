// Edge-aware smoothing on a sparse bilateral grid, whose vertices are the occupied pairs of a cell of the image and a
// bin of colour. A guide has three bytes a pixel, and its view counts bytes.
#pragma once

#include <cstdint>

#include "calib/disparity/sparse_matrix.h"
#include "runtime/task_pool.h"

namespace zelvorin::calib {

// Numbers the vertices, cell by cell in order of first occurrence, and builds the blur that joins each to the same
// colour in the neighbouring cells and to the neighbouring colours in its own. Returns their count; 0 without room.
int buildGridMatrix(MemHandle mem, CsrMatrix& blur, Plane<int32_t> pixelVertex, Plane<const uint8_t> guide);

// The solver in two halves. The first needs only the guide, so it can run while the target is still being made.
class BilateralSolver {
 public:
  explicit BilateralSolver(MemHandle mem) : mem_(mem), pixelVertex_(mem), matrix_(mem) {}

  Status prepare(Plane<const uint8_t> guide);

  // Smooths `target` within the areas of like colour, holding each pixel to its value as firmly as its confidence
  // says. Each successful prepare serves one solve. The target stays as it is when that does not converge or fails.
  Status solve(Plane<uint8_t> target, Plane<const float> confidence, TaskPool* pool);

 private:
  MemHandle mem_;
  PlaneBuffer<int32_t> pixelVertex_;
  CsrMatrix matrix_;
};

// Both halves, without a pool.
Status bilateralGridSolve(MemHandle mem, Plane<const uint8_t> guide, Plane<uint8_t> target,
                          Plane<const float> confidence);

}  // namespace zelvorin::calib
