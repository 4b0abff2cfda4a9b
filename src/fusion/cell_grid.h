// The slowly varying brightness difference between the two cameras, kept on a coarse grid.
#pragma once

#include <cstdint>

#include "runtime/memory.h"
#include "runtime/plane.h"

namespace zelvorin::fusion {

// Gray levels to add to the narrower camera's image. Node (column, row) lies 8 * column and 8 * row work pixels from
// the top left of the rectangle that the grid was measured on; the last nodes lie at or beyond its far edges.
struct CellGrid {
  static constexpr int kShift = 3;
  static constexpr int kCellSize = 1 << kShift;

  PlaneBuffer<int32_t> nodes;
};

// Sizes the grid for `rect`, which must lie inside both images and not be empty, and fills it by cellStats.
Status cellStatsAlloc(MemHandle mem, Plane<const uint8_t> reference, Plane<const uint8_t> other, const ImageRect& rect,
                      CellGrid& grid);

// Sets each node to the mean of reference - other around it, kept within 50 levels of the overall mean.
void cellStats(Plane<const uint8_t> other, Plane<const uint8_t> reference, const ImageRect& rect, CellGrid& grid);

// Adds the interpolated grid to the rectangle that it was measured on.
void addUpsampledGrid(const CellGrid& grid, Plane<uint8_t> image, const ImageRect& rect);

// The same for an image of another size than the one of referenceWidth x referenceHeight in which `rect` lies.
void addUpsampledGridScaled(const CellGrid& grid, Plane<uint8_t> image, const ImageRect& rect, int referenceWidth,
                            int referenceHeight);

// The mean magnitude of the nodes, rounded down.
int meanAbsoluteOffset(const CellGrid& grid);

}  // namespace zelvorin::fusion
