#include "align/motion/grid_motion.h"

#include <cmath>

#include "qel/parallel.h"
#include "runtime/bands.h"
#include "runtime/numeric.h"

namespace zelvorin::align {
namespace {

constexpr float kAgreementPixels = 2;
constexpr int kRowsPerStripe = 64;

// The grid values around a cell. Beyond the grid its edge repeats.
struct CellValues {
  float topLeft, topRight, bottomLeft, bottomRight;
};

CellValues valuesAround(Plane<const float> grid, int column, int row) {
  const auto vertex = [](int64_t index, int count) { return clampIndex(saturate<int>(index), count); };
  const int left = vertex(column, grid.width);
  const int right = vertex(int64_t{column} + 1, grid.width);
  const float* upper = grid.row(vertex(row, grid.height));
  const float* lower = grid.row(vertex(int64_t{row} + 1, grid.height));
  return {upper[left], upper[right], lower[left], lower[right]};
}

// Bilinear interpolation along one line of the frame, at whole pixels. The nearest whole y picks the row of cells.
// That, and the order of the arithmetic, keep it apart from sampleGridMotion.
class GridLine {
 public:
  GridLine(Plane<const float> grid, int shift, float y)
      : grid_(grid),
        shift_(shift),
        cellsPerPixel_(1.0f / (1 << shift)),
        row_(roundTo(y) >> shift),
        down_((y - row_ * static_cast<float>(1 << shift)) * cellsPerPixel_) {
    enterCell(0);
  }

  float at(int x) {
    if (x >> shift_ != column_) enterCell(x >> shift_);
    return left_ + (x & ((1 << shift_) - 1)) * cellsPerPixel_ * (right_ - left_);
  }

 private:
  void enterCell(int column) {
    const CellValues cell = valuesAround(grid_, column, row_);
    column_ = column;
    left_ = cell.topLeft + down_ * (cell.bottomLeft - cell.topLeft);
    right_ = cell.topRight + down_ * (cell.bottomRight - cell.topRight);
  }

  Plane<const float> grid_;
  int shift_;
  float cellsPerPixel_;
  int row_;
  float down_;
  int column_ = 0;
  float left_ = 0;
  float right_ = 0;
};

}  // namespace

float sampleGridMotion(Plane<const float> grid, int shift, float x, float y) {
  const auto side = static_cast<float>(1 << shift);
  const int column = truncateTo(x) >> shift;
  const int row = truncateTo(y) >> shift;
  const CellValues cell = valuesAround(grid, column, row);
  const float down = y - row * side;
  const float left = cell.topLeft * side + (cell.bottomLeft - cell.topLeft) * down;
  const float right = cell.topRight * side + (cell.bottomRight - cell.topRight) * down;
  return (left * side + (x - column * side) * (right - left)) / side / side;
}

int countGridOutliers(MatchList& list) {
  int outliers = 0;
  for (int i = 0; i < list.count; ++i) {
    if (!isUndecided(list.matchFlags[i])) continue;
    const auto agrees = [&](float displacement, const PlaneBuffer<float>& grid) {
      const float expected = sampleGridMotion(grid.view(), list.gridShift, list.refX[i], list.refY[i]);
      return std::abs(displacement - expected) < kAgreementPixels;
    };
    if (agrees(list.dispX[i], list.gridDX) && agrees(list.dispY[i], list.gridDY)) {
      list.matchFlags[i] = kMatchAccepted;
    } else {
      ++outliers;
    }
  }
  return outliers;
}

void applyGridMotion(MatchList& list) {
  for (int i = 0; i < list.count; ++i) {
    if (list.matchFlags[i] == kMatchRejected) continue;
    const int x = roundTo(list.refX[i]);
    list.matchX[i] += GridLine(list.gridDX.view(), list.gridShift, list.refY[i]).at(x);
    list.matchY[i] += GridLine(list.gridDY.view(), list.gridShift, list.refY[i]).at(x);
  }
}

void subtractGridMotion(const ImageRect& region, Plane<float> mapX, Plane<float> mapY, const MatchList& list) {
  assert(mapX.bounds() == mapY.bounds());
  if (region.empty() || mapX.empty() || list.gridCols == 0) return;
  const float pixelsAcross = static_cast<float>(region.width()) / mapX.width;
  const float pixelsDown = static_cast<float>(region.height()) / mapX.height;
  const int stripes = mapX.height / kRowsPerStripe;

  qel::parallel_for(0, stripes, [&](int index) {
    const RowRange stripe = proportionalBand(mapX.rows(), index, stripes);
    for (int y = stripe.begin; y < stripe.end; ++y) {
      GridLine motionX(list.gridDX.view(), list.gridShift, pixelsDown * y);
      GridLine motionY(list.gridDY.view(), list.gridShift, pixelsDown * y);
      float* __restrict flowX = mapX.row(y);
      float* __restrict flowY = mapY.row(y);
      for (int x = 0; x < mapX.width; ++x) {
        const int frameX = roundTo(pixelsAcross * x);
        flowX[x] -= motionX.at(frameX) / pixelsAcross;
        flowY[x] -= motionY.at(frameX) / pixelsDown;
      }
    }
  });
}

}  // namespace zelvorin::align
