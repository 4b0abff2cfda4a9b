/*
 * Computes a moving maximum or minimum by merging shifted crops of the source into the output, one
 * pass over the whole area for each offset in the window. rankFilterInterior picks the area whose
 * windows stay inside the source, and rankFilterInPlace first saves the mask in the scratch plane,
 * so that the passes read unfiltered pixels.
 */
#include "facemask/ops/morphology/rank_filter.h"

#include "facemask/ops/pixels.h"

namespace zelvorin::facemask {

void mergeByRank(Plane<const uint8_t> source, Plane<uint8_t> destination, Rank rank) {
  const int width = destination.width;
  for (int y = 0; y < destination.height; ++y) {
    const uint8_t* in = source.row(y);
    uint8_t* out = destination.row(y);
    if (rank == Rank::kMaximum) {
      for (int x = 0; x < width; ++x) out[x] = std::max(out[x], in[x]);
    } else {
      for (int x = 0; x < width; ++x) out[x] = std::min(out[x], in[x]);
    }
  }
}

// The radii are small, so one vectorised pass per cell of the window beats any cleverer scheme.
void rankFilter(Plane<const uint8_t> source, const ImageRect& area, Plane<uint8_t> out, Rank rank, Window window,
                int radius) {
  if (area.empty()) return;
  // Seeds the output with real pixels for the merges to build on; the later pass at offset (0, 0)
  // changes nothing.
  copyPlane(source.crop(area), out);
  forEachPixel({-radius, -radius, radius + 1, radius + 1}, [&](int dx, int dy) {
    // A cross of radius 1 keeps 5 of the 9 offsets.
    if (window == Window::kCross && dx != 0 && dy != 0) return;
    mergeByRank(source.crop({area.left + dx, area.top + dy, area.right + dx, area.bottom + dy}), out, rank);
  });
}

void rankFilterInterior(Plane<const uint8_t> source, Plane<uint8_t> destination, Rank rank, Window window, int radius) {
  const ImageRect area = interiorOf(source.bounds(), radius);
  rankFilter(source, area, destination.crop(area), rank, window, radius);
}

void rankFilterInPlace(Plane<uint8_t> mask, Plane<uint8_t> scratch, Rank rank, Window window, int radius) {
  copyPlane(mask, scratch);
  rankFilterInterior(scratch, mask, rank, window, radius);
}

}  // namespace zelvorin::facemask
