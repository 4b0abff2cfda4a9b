// The Gauss-Seidel sweep of HornSchunckFlow and TvL2ExFlow, whose smoothness term ties each pixel to its four diagonal
// neighbours, clamped to the image.
#pragma once

#include <algorithm>

#include "denseflow/engine.h"
#include "runtime/independent_iterations.h"
#include "runtime/plane.h"

namespace zelvorin::denseflow {

// Replaces each flow of row y by relax(x, its flow, the sum of its neighbours' flows).
template <typename Relax>
void sweepRow(Plane<float> flowU, Plane<float> flowV, int y, Relax relax) {
  const int lastRow = flowU.height - 1;
  const int lastColumn = flowU.width - 1;
  const int above = std::max(y - 1, 0);
  const int below = std::min(y + 1, lastRow);
  float* u = flowU.row(y);
  float* v = flowV.row(y);
  const float *uAbove = flowU.row(above), *uBelow = flowU.row(below);
  const float *vAbove = flowV.row(above), *vBelow = flowV.row(below);

  const auto update = [&](int x, int left, int right) {
    const Flow sum = {uAbove[left] + uAbove[right] + uBelow[left] + uBelow[right],
                      vAbove[left] + vAbove[right] + vBelow[left] + vBelow[right]};
    const Flow relaxed = relax(x, Flow{u[x], v[x]}, sum);
    u[x] = relaxed.u;
    v[x] = relaxed.v;
  };

  update(0, 0, std::min(1, lastColumn));
  if (y == 0 || y == lastRow) {
    // Clamping puts two of the neighbours into the row itself. Over-relaxing such pixels side by side diverges, so each
    // must see its left neighbour's new value.
    for (int x = 1; x < lastColumn; ++x) update(x, x - 1, x + 1);
  } else {
    INDEPENDENT_ITERATIONS
    for (int x = 1; x < lastColumn; ++x) update(x, x - 1, x + 1);
  }
  if (lastColumn > 0) update(lastColumn, lastColumn - 1, lastColumn);
}

}  // namespace zelvorin::denseflow
