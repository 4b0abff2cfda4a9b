/*
 * Keeps for each camera a table of crops with their zooms, and answers which supported crop comes
 * closest below a request. Tables come from the caller's lists or are generated from a step and a
 * maximum; the two kinds are stored apart, and computeZoomVal reads only the installed ones. Both
 * kinds depend on the active sizes in the handle, so those must be set before a table is made.
 */
#include "zoom/zoom_lists.h"

#include <algorithm>

#include "zoom/zoom_math.h"

namespace zelvorin::zoom {
namespace {

// Far more steps than any sensor has distinct crops. A step that asks for more is a mistake.
constexpr double kMaxGeneratedSteps = 1 << 20;

// Empty tables when there is no room.
ZoomTables allocateTables(int count) {
  ZoomTables tables;
  // If only the second allocation fails, the first is released too, so the two buffers have equal
  // lengths.
  if (failed(tables.rects.allocate(count)) || failed(tables.zooms.allocate(count))) return {};
  return tables;
}

ZoomTables copyTables(const ZoomList& list, const ImageSizeInfo& size) {
  if (list.count < 1 || list.rects == nullptr) return {};
  ZoomTables tables = allocateTables(list.count);
  // Counts the allocated entries, not the caller's, so a failed allocation skips the loop.
  for (int i = 0; i < tables.rects.count(); ++i) {
    tables.rects[i] = list.rects[i];
    tables.zooms[i] = zoomOfRect(size.activeWidth, size.activeHeight, list.rects[i]);
  }
  return tables;
}

ZoomTables generateTables(float step, float maxZoom, const ImageSizeInfo& size) {
  // Rounds to the nearest number of steps. At step 0.5, a maximum of 3.2 gives trunc(4.9) = 4 and
  // the zooms 1, 1.5, 2, 2.5, 3.2; a maximum of 3.3 gives 5 and adds 3 before the 3.3.
  const double steps = std::trunc((maxZoom - 1.0 + step * 0.5) / step);
  // Written as a negation so that NaN fails too, as from step 0 with maximum 1. It also keeps the
  // conversion to int in range.
  if (!(steps >= 0 && steps <= kMaxGeneratedSteps)) return {};
  const int last = static_cast<int>(steps);
  ZoomTables tables = allocateTables(last + 1);
  for (int i = 0; i < tables.rects.count(); ++i) {
    tables.zooms[i] = i == last ? maxZoom : step * static_cast<float>(i) + 1;
    tables.rects[i] = centredCropRect(size.activeWidth, size.activeHeight, tables.zooms[i]);
  }
  // Neighbouring zooms can round to the same whole-pixel crop; this drops an entry unless both
  // sides shrink by a pixel, even if it is the maximum.
  thinZoomList(tables, 1);
  return tables;
}

}  // namespace

float snapToZoomList(std::span<const float> table, float zoom) {
  const auto reached = std::find_if_not(table.begin(), table.end(), [&](float entry) { return entry < zoom; });
  const bool exact = reached != table.end() && *reached == zoom;
  // In the table 1, 2, 3 a zoom of 2.5 gives 2, 9 gives 3 and 0.5 stays 0.5. An empty table also
  // ends here and returns the zoom.
  return exact || reached == table.begin() ? zoom : *std::prev(reached);
}

float zoomListLookup(std::span<const float> table, float zoom) {
  if (table.empty()) return zoom;
  const auto above = std::find_if(table.begin(), table.end(), [&](float entry) { return entry > zoom; });
  return above == table.begin() ? *above : *std::prev(above);
}

void thinZoomList(ZoomTables& tables, int32_t step) {
  constexpr int64_t kLargerThanAnySensor = 100000;
  int64_t lastWidth = kLargerThanAnySensor;
  int64_t lastHeight = kLargerThanAnySensor;
  size_t kept = 0;
  for (size_t i = 0; i < tables.rects.size(); ++i) {
    const CallerRect rect = tables.rects[i];
    const int64_t width = int64_t{rect.right} - rect.left;
    const int64_t height = int64_t{rect.bottom} - rect.top;
    // Compares with the last entry kept, so small reductions add up: with step 2, sides of 100, 99
    // and 98 keep 100 and 98.
    if (width > lastWidth - step || height > lastHeight - step) continue;
    // Compacts in place; kept never exceeds i, so no unread entry is overwritten.
    tables.rects[kept] = rect;
    tables.zooms[kept++] = tables.zooms[i];
    lastWidth = width;
    lastHeight = height;
  }
  tables.rects.truncate(kept);
  tables.zooms.truncate(kept);
}

Status installZoomLists(Handle& handle, std::span<const ZoomList, kCameraCount> lists) {
  size_t entries = 0;
  for (int camera = 0; camera < kCameraCount; ++camera) {
    handle.installedTables[camera] = copyTables(lists[camera], handle.sizes[camera]);
    entries += handle.installedTables[camera].zooms.size();
  }
  // Counts entries, not cameras: one camera with two entries is enough. The old tables are gone
  // even on failure.
  return entries < 2 ? Status::kFailed : Status::kOk;
}

Status installZoomListsByPrecision(Handle& handle, std::span<const float, kCameraCount> step,
                                   std::span<const float, kCameraCount> maxZoom, ZoomList** out) {
  int provided = 0;
  for (int camera = 0; camera < kCameraCount; ++camera) {
    ZoomTables& tables = handle.generatedTables[camera];
    tables = generateTables(step[camera], maxZoom[camera], handle.sizes[camera]);
    // Points into the table just stored, so the caller's list lasts only until the next generation
    // replaces that buffer.
    handle.generatedLists[camera] = {tables.rects.count(), tables.rects.data()};
    provided += !tables.rects.empty();
  }
  if (provided < 2) return Status::kFailed;
  if (out != nullptr) *out = handle.generatedLists.data();
  return Status::kOk;
}

bool allZoomListsSet(const Handle& handle) {
  return std::none_of(handle.installedTables.begin(), handle.installedTables.end(),
                      [](const ZoomTables& tables) { return tables.rects.empty(); });
}

Status computeZoomVal(Handle& handle, ZoomValResult& result, uint32_t mode) {
  if (mode != ZLVRN_ZOOM_MODE_PER_CAMERA && mode != ZLVRN_ZOOM_MODE_FIRST_ENTRY) return Status::kUnsupported;
  // Unlike the other queries, this one takes the request as lying on the ultra-wide scale already.
  const float zoom = handle.zoomOn(handle.referenceCamera, result.request);
  // A zoom left at 0, as all are in ZLVRN_ZOOM_MODE_FIRST_ENTRY, selects the first entry of its
  // table. Without a table it gives an empty crop.
  PerCamera<float> zooms = {};
  RETURN_IF_FAILED(getPerCameraZoom(handle.fovRatios, handle.mappedFovRatios, zooms, mode, handle.cameraPresent, zoom));

  for (int camera = 0; camera < kCameraCount; ++camera) {
    const Buffer<float>& table = handle.installedTables[camera].zooms;
    const float supported = zoomListLookup(table, snapToZoomList(table, zooms[camera]));
    result.crops[camera] =
        centredCropRect(handle.sizes[camera].activeWidth, handle.sizes[camera].activeHeight, supported);
  }
  return Status::kOk;
}

}  // namespace zelvorin::zoom
