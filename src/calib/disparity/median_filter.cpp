/*
 * Filters a plane in place while reading from a copy, so that bands can run side by side and no
 * window sees a filtered value. Windows of side 3 take a vectorised row loop; others are copied
 * for each pixel into a scratch window, which selectMedian8u is free to reorder.
 */
#include "calib/disparity/median_filter.h"

#include <algorithm>

#include "runtime/bands.h"
#include "runtime/median.h"
#include "runtime/wide_vectors.h"

namespace zelvorin::calib {
namespace {

void medianRow3x3(Plane<const uint8_t> source, int y, uint8_t* __restrict out) {
  const uint8_t* above = source.row(y - 1);
  const uint8_t* row = source.row(y);
  const uint8_t* below = source.row(y + 1);
  for (int x = 1; x < source.width - 1; ++x) out[x] = medianOfNine(above, row, below, x - 1, x, x + 1);
}

// `window` has room for the pixels of one window.
void medianBandWorker(Plane<const uint8_t> source, Plane<uint8_t> out, Plane<uint8_t> window, RowRange rows) {
  const int side = window.width;
  const int radius = side / 2;
  for (int y = rows.begin; y < rows.end; ++y) {
    if (side == 3) {
      withWideVectors([&] { medianRow3x3(source, y, out.row(y)); });
      continue;
    }
    for (int x = radius; x < source.width - radius; ++x) {
      copyPlane(source.crop({x - radius, y - radius, x + radius + 1, y + radius + 1}), window);
      out.row(y)[x] = selectMedian8u({window.data, window.row(side)});
    }
  }
}

}  // namespace

uint8_t selectMedian8u(std::span<uint8_t> values) {
  // The span must not be empty. For nine values this is index 4, and nth_element settles that
  // place without sorting the rest.
  const auto middle = values.begin() + (std::ssize(values) - 1) / 2;
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

Status medianFilter8u(MemHandle mem, Plane<uint8_t> plane, int windowSide, TaskPool* pool) {
  assert(windowSide >= 1 && windowSide % 2 == 1);
  if (plane.width < windowSide || plane.height < windowSide) return Status::kOk;
  PlaneBuffer<uint8_t> source(mem);
  PlaneBuffer<uint8_t> windows(mem);
  RETURN_IF_FAILED(source.allocate(plane.width, plane.height));
  RETURN_IF_FAILED(windows.allocate(windowSide, windowSide * kBandCount));
  copyPlane(plane, source.view());

  // Only rows whose window fits: a side of 5 and a height of 10 leave rows 2 to 7.
  const RowRange rows = {windowSide / 2, plane.height - windowSide / 2};
  runTasks(pool, kBandCount, [&](int band) {
    // Each band has its own scratch window, windowSide rows further on, so the tasks share no
    // writable memory.
    medianBandWorker(source.view(), plane, {windows.row(band * windowSide), windowSide, windowSide},
                     equalBand(rows, band));
  });
  return Status::kOk;
}

}  // namespace zelvorin::calib
