// The dense correction of the flow on a coarse grid, and its way back to the work size.
#pragma once

#include <cstdint>

#include "calib/rectify/float_maps.h"
#include "runtime/planar_image.h"

namespace zelvorin::fusion {

// The two components of a flow, in pixels of their own grid.
using FlowMaps = calib::FloatMaps;
using ConstFlowMaps = calib::ConstFloatMaps;

// Adds the flow from `first` to `second`, gray images of the maps' size, to `rect` of the maps. `mask` is null, or
// covers the images at any scale and goes to the flow engine. With `useDetail` the flow is that between the images'
// detail-filtered copies. The maps are unchanged on failure: kOutOfMemory, or kFailed when the engine refuses.
Status computeDenseFlow(MemHandle mem, const PlanarImage& first, const PlanarImage& second, const ImageRect& rect,
                        FlowMaps flow, const PlanarImage* mask, bool useDetail);

// Resizes `source` into `destination` and smooths it inside `rect` (source pixels): everywhere at parallax level 3,
// else only where the flow is even. `variation`, of the destination's size, receives 30 times the distance of the flow
// from its local mean, at most 255, and 0 outside. kUnsupported when the rectangle is too small to smooth.
Status upsampleFlowField(MemHandle mem, ConstFlowMaps source, const ImageRect& rect, Plane<uint8_t> variation,
                         FlowMaps destination, int parallaxLevel);

}  // namespace zelvorin::fusion
