// Showing one camera's image, whose own zoom is `zoomOfSrc`, at the zoom the user asked for.
#pragma once

#include <cstdint>

#include "runtime/planar_image.h"

namespace zelvorin::align {

// Enlarges the centre of `src` into `dst`. Copies instead when less than 0.05 of zoom is missing, or when `zoomOfSrc`
// is not positive. Returns the status of the resize or the copy.
Status centredDigitalZoom(MemHandle mem, const PlanarImage& src, const PlanarImage& dst, float zoomOfSrc,
                          float zoomWanted);

// When less than 0.02 of zoom is missing, clears `flag`, copies `src` into `dst` and returns the status of the copy.
// Otherwise kBadArgument, with nothing changed.
Status copyIfZoomMatches(const PlanarImage& src, const PlanarImage& dst, uint32_t& flag, float zoomOfSrc,
                         float zoomWanted);

}  // namespace zelvorin::align
