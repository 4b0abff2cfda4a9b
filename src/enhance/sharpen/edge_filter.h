// Edge-directed sharpening. Each pixel gets one unsharp response along its row and one along its column, each limited
// to the samples it lies among, and the two are blended by the share of the gradient in their direction. Where both
// gradients are flat the pixel stays as it is, and so does the noise.
#pragma once

#include <cstdint>

#include "enhance/sharpen/row_ring.h"
#include "runtime/memory.h"
#include "runtime/plane.h"

namespace zelvorin::enhance {

// The filter's reach, and so the width of the frame that it leaves unchanged.
constexpr int kEdgeRadius = 4;

struct EdgeSettings {
  int flatThreshold = 2;  // levels
  float strength = 0.5f;  // 0.5 adds the whole difference from the weighted surroundings; at most 50
};

// The 1-2-1 filter along a row of at least two samples, mirrored about its end samples.
void smoothRow121(const uint8_t* in, uint8_t* out, int width);

// Filters consecutive rows, smoothing each only once.
class EdgeFilter {
 public:
  static constexpr int kScratchRows = 2 * kEdgeRadius + 4;

  // Takes kScratchRows rows, which must be wider than the frame.
  EdgeFilter(Plane<uint8_t> scratch, const EdgeSettings& settings);

  // Every row must be fed, in order, before the first call of filter() that reaches it.
  void feed(int y, const uint8_t* row);
  // Writes row y from the rows around it, the last of which was fed last.
  void filter(int y, const RowWindow<kEdgeRadius>& rows, uint8_t* out);

 private:
  int width_;
  uint8_t flatThreshold_;
  int16_t gainQ15_;
  RowSupply supply_;
  RowRing smoothedAlong_;
  uint8_t* smoothedAcross_;
  uint8_t* vertical_;
  uint8_t* horizontal_;
};

// Filters some rows into another plane of the same size. `scratch` has EdgeFilter::kScratchRows rows of that width.
void sharpenBand(Plane<const uint8_t> source, Plane<uint8_t> out, Plane<uint8_t> scratch, const EdgeSettings& settings,
                 RowRange rows);

struct SharpenContext {
  MemHandle mem = kHeap;
};

// Filters a whole plane into another, or answers kOutOfMemory and writes nothing.
Status sharpenBands(const SharpenContext& context, Plane<const uint8_t> source, Plane<uint8_t> out);

}  // namespace zelvorin::enhance
