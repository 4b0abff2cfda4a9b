// The crops that each sensor supports. Tables should ascend, the whole view first; nothing sorts them.
#pragma once

#include <span>

#include "zoom/handle.h"

namespace zelvorin::zoom {

// The entry that `zoom` reaches, or `zoom` itself when it lies below the first.
float snapToZoomList(std::span<const float> table, float zoom);

// The entry before the first one above `zoom`, but never less than the first. An empty table gives `zoom`.
float zoomListLookup(std::span<const float> table, float zoom);

// Keeps the entries whose rectangle is at least `step` pixels narrower and lower than the last one kept.
void thinZoomList(ZoomTables& tables, int32_t step);

// Each replaces its own kind of tables, and leaves a camera without any when memory runs out. kFailed when fewer than
// two entries in all are installed, or fewer than two cameras get a generated list.
Status installZoomLists(Handle& handle, std::span<const ZoomList, kCameraCount> lists);
Status installZoomListsByPrecision(Handle& handle, std::span<const float, kCameraCount> step,
                                   std::span<const float, kCameraCount> maxZoom, ZoomList** out);

bool allZoomListsSet(const Handle& handle);

// Fills result.crops for result.request. The reference camera must be valid.
Status computeZoomVal(Handle& handle, ZoomValResult& result, uint32_t mode);

}  // namespace zelvorin::zoom
