// The kernels behind decimateByFactor. Each fills all of its destination, from blocks that must lie inside the source.
#pragma once

#include <cstdint>

#include "runtime/planar_image.h"

namespace zelvorin::align {

// The largest factor that has a sample pattern.
constexpr int kMaxPatternFactor = 14;

// Where a decimation reads and how much it writes.
struct BlockGrid {
  int left = 0;  // of the first block, in source pixels
  int top = 0;
  int columns = 0;  // outputs
  int rows = 0;
  int factor = 1;

  constexpr ImageRect sourceRect() const { return {left, top, left + columns * factor, top + rows * factor}; }
  constexpr ImageRect outputRect() const { return {0, 0, columns, rows}; }
};

// The first block lies at the source's top left corner.
void decimateGray(Plane<const uint8_t> src, Plane<uint8_t> dst, int factor);

void decimateYuv444p(const PlanarImage& src, const PlanarImage& dst, const BlockGrid& grid);

// These take any factor. Above kMaxPatternFactor, luma is the mean of each block's first row and chroma is its first
// pair. A source too small to have a chroma pair leaves U and V alone.
void decimateNv12ToYuv444p(const PlanarImage& src, const PlanarImage& dst, const BlockGrid& grid);
void decimateNv21ToYuv444p(const PlanarImage& src, const PlanarImage& dst, const BlockGrid& grid);

}  // namespace zelvorin::align
