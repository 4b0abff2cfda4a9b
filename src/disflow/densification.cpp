#include <algorithm>
#include <cmath>

#include "denseflow/chunks.h"
#include "disflow/patch_level.h"
#include "qel/alloc.h"

namespace zelvorin::denseflow {
namespace {

// The patch rows (or columns) that cover a position. Beyond the last patch, that one stands in.
Range patchesCovering(int position, int patchSide, int stride, int patchCount) {
  const int last = std::min(position / stride, patchCount - 1);
  const int first = position < patchSide ? 0 : (position - patchSide) / stride + 1;
  return {std::min(first, last), last + 1};
}

// A position along one axis, clamped so that both of its samples lie inside. NaN counts as before the start.
struct Tap {
  int index;
  float fraction;

  Tap(float position, int length) {
    constexpr float kInset = 0.001f;  // lost to rounding on a very long axis, hence the second clamp
    const float clamped = std::min(position > 0 ? position : 0, static_cast<float>(length) - 1.0f - kInset);
    index = std::min(static_cast<int>(clamped), length - 2);
    fraction = clamped - static_cast<float>(index);
  }
};

// The vote of a patch whose flow has both components: the better it explains the pixel, the more it counts.
struct MatchVote {
  Plane<const uint8_t> first;
  Plane<const uint8_t> second;

  float operator()(int x, int y, Flow flow, int /*patchColumn*/, int /*patchRow*/) const {
    const Tap across(static_cast<float>(x) + flow.u, second.width), down(static_cast<float>(y) + flow.v, second.height);
    const float fx = across.fraction, fy = down.fraction;
    const uint8_t* upper = second.row(down.index) + across.index;
    const uint8_t* lower = upper + second.stride;
    const float error = (1 - fx) * (1 - fy) * upper[0] + fx * (1 - fy) * upper[1] + (1 - fx) * fy * lower[0] +
                        fx * fy * lower[1] - first.at(x, y);
    return 1 / std::max(std::abs(error), 1.0f);
  }
};

// The vote of a horizontal patch also falls with its centre's distance, in which rows count twice. The error enters
// with its sign, so a dark sample can make up for distance.
struct NearnessVote {
  Plane<const uint8_t> first;
  Plane<const uint8_t> second;
  PatchGeometry geometry;

  float operator()(int x, int y, Flow flow, int patchColumn, int patchRow) const {
    constexpr float kGreyLevelsPerPixel = 4;
    const Tap across(static_cast<float>(x) + flow.u, second.width);
    const uint8_t* pixels = second.row(y) + across.index;
    const float error = across.fraction * pixels[1] + (1 - across.fraction) * pixels[0] - first.at(x, y);
    const int dy = 2 * (patchRow * geometry.strideY + geometry.patchHeight / 2 - y);
    const int dx = patchColumn * geometry.strideX + geometry.patchWidth / 2 - x;
    const float distance = std::sqrt(static_cast<float>(dy * dy + dx * dx));
    return 1 / std::max(1.0f, std::abs(kGreyLevelsPerPixel * distance + error));
  }
};

template <typename Vote>
void densifyBody(const PatchGeometry& geometry, const PatchGrid& grid, Vote vote, PatchLevel& level, Range rows) {
  const int width = level.pyrU.cols;
  qel::Vector<Range> columnsAt(width);
  for (int x = 0; x < width; ++x) {
    columnsAt[x] = patchesCovering(x, geometry.patchWidth, geometry.strideX, grid.patchCols);
  }
  for (int y = rows.start; y < rows.end; ++y) {
    const Range patchRows = patchesCovering(y, geometry.patchHeight, geometry.strideY, grid.patchRows);
    for (int x = 0; x < width; ++x) {
      Flow sum;
      float totalWeight = 0;
      for (int row = patchRows.start; row < patchRows.end; ++row) {
        for (int column = columnsAt[x].start; column < columnsAt[x].end; ++column) {
          const Flow flow = grid.flowAt(grid.indexOf(row, column));
          const float weight = vote(x, y, flow, column, row);
          sum = {sum.u + weight * flow.u, sum.v + weight * flow.v};
          totalWeight += weight;
        }
      }
      level.pyrU.ptr<float>(y)[x] = sum.u / totalWeight;
      if (level.pyrV.data != nullptr) level.pyrV.ptr<float>(y)[x] = sum.v / totalWeight;
    }
  }
}

}  // namespace

void runDensification(const PatchFlowParameters& parameters, const PatchGrid& grid, PatchLevel& level) {
  const Plane<const uint8_t> first = level.pyrI0.plane<uint8_t>(), second = level.pyrI1.plane<uint8_t>();
  runRowStripes(first.height, [&](Range rows) {
    if (parameters.hasV()) {
      densifyBody(parameters.geometry, grid, MatchVote{first, second}, level, rows);
    } else {
      densifyBody(parameters.geometry, grid, NearnessVote{first, second, parameters.geometry}, level, rows);
    }
  });
}

}  // namespace zelvorin::denseflow
