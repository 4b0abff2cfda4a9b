// What surrounds the edge-directed filter. The split makes a blurred copy of the luma and the bounds of each pixel;
// the merge adds what the filter did to the blurred copy to the luma, within those bounds.
#pragma once

#include <cstdint>

#include "enhance/sharpen/row_ring.h"
#include "runtime/plane.h"
#include "runtime/status.h"

namespace zelvorin::enhance {

constexpr int kBoundsRadius = 2;

// ---- Rows. No output may overlap an input. ----

// The 1-2-1 filter down the columns.
void smoothColumns121(const RowWindow<1>& rows, uint8_t* out, int width);
// The 1-2-1 filter along a row whose end samples repeat.
void smoothRow121Replicate(const uint8_t* in, uint8_t* out, int width);

void columnExtremes5(const RowWindow<kBoundsRadius>& rows, uint8_t* minimum, uint8_t* maximum, int width);
// columnExtremes5, and smoothColumns121 of the middle rows.
void columnStats5(const RowWindow<kBoundsRadius>& rows, uint8_t* minimum, uint8_t* maximum, uint8_t* smooth, int width);

// The extreme of five neighbours, widened by 3 levels. The two columns at each end are not written.
void lowerBoundRow(const uint8_t* in, uint8_t* out, int width);
void upperBoundRow(const uint8_t* in, uint8_t* out, int width);

// One row of each plane that the merge reads.
struct MergeRow {
  const uint8_t* source;
  const uint8_t* blurred;
  const uint8_t* sharpened;
  const uint8_t* upper;
  const uint8_t* lower;
};

// Here `out` may be the source row.
void mergeRow(const MergeRow& in, uint8_t* out, int width);

// ---- Whole planes, all of the source's size. The threaded splits answer kOutOfMemory or write everything. ----

// On the two outermost rows and columns both bounds are the luma itself.
struct BoundPlanes {
  Plane<uint8_t> upper;
  Plane<uint8_t> lower;
};

// `scratch` has three rows of the source's width.
void splitBoundsRows(Plane<const uint8_t> source, const BoundPlanes& bounds, Plane<uint8_t> scratch, RowRange rows);
void splitLumaRows(Plane<const uint8_t> source, const BoundPlanes& bounds, Plane<uint8_t> blurred,
                   Plane<uint8_t> scratch, RowRange rows);
Status splitBoundsThreaded(Plane<const uint8_t> source, const BoundPlanes& bounds);
Status splitLumaThreaded(Plane<const uint8_t> source, const BoundPlanes& bounds, Plane<uint8_t> blurred);

// splitBoundsThreaded on the calling thread, except that the outermost columns take their column's extremes.
Status lumaBoundsPlanes(Plane<const uint8_t> source, const BoundPlanes& bounds);

struct MergePlanes {
  Plane<const uint8_t> source;
  Plane<const uint8_t> blurred;
  Plane<const uint8_t> sharpened;
  BoundPlanes bounds;
};

// `out` may be the source.
void mergeLumaRows(const MergePlanes& in, Plane<uint8_t> out, RowRange rows);
void mergeLumaThreaded(const MergePlanes& in, Plane<uint8_t> out);

}  // namespace zelvorin::enhance
