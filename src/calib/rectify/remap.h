// Resampling through float maps, which have the size of the destination. Map values are truncated, not interpolated,
// and may be anything. Every function works in bands on `pool`, which may be null as for runTasks.
#pragma once

#include <cstdint>

#include "calib/rectify/float_maps.h"
#include "runtime/planar_image.h"
#include "runtime/task_pool.h"

namespace zelvorin::calib {

// True for gray, NV12, NV21 and the two RGB orders, from 4 x 4 up. The resamplers write nothing for other images.
bool canRemap(const PlanarImage& src);

// A gray value per pixel. NV12 and NV21 give the 4 x 4 luma mean at the nearest position where it fits; the other
// formats give the 2 x 2 mean over all channels, or 0 where it does not fit.
void remapBoxBands(const PlanarImage& src, Plane<uint8_t> dst, ConstFloatMaps maps, TaskPool* pool);

// Three interleaved bytes per pixel, each a 2 x 2 mean: the source's channels in their order, or its gray three times.
void remapColorBands(const PlanarImage& src, const PlanarImage& dst, ConstFloatMaps maps, TaskPool* pool);

// The opposite direction: every pixel of `src` is pushed to the 2 x 2 block at its map position, or to the nearest
// block inside, and `dst` gets the truncated mean of what arrives, or 0. The maps and the area written have the size
// of `src`, which is at least 2 x 2.
Status forwardWarpAverage(Plane<const uint8_t> src, Plane<uint8_t> dst, ConstFloatMaps maps, TaskPool* pool = nullptr);

}  // namespace zelvorin::calib
