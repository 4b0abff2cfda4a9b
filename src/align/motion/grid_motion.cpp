#include "align/motion/grid_motion.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "qel/parallel.h"
#include "runtime/bands.h"
#include "runtime/numeric.h"
#include "runtime/wide_vectors.h"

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

float shareOfCell(int x, int shift) { return (x & ((1 << shift) - 1)) * (1.0f / (1 << shift)); }

// Bilinear interpolation along one line of the frame, at whole pixels. The nearest whole y picks the row of cells.
// That, and the order of the arithmetic, keep it apart from the outlier test's interpolation.
class GridLine {
 public:
  GridLine(Plane<const float> grid, int shift, float y)
      : grid_(grid),
        shift_(shift),
        row_(roundTo(y) >> shift),
        down_((y - row_ * static_cast<float>(1 << shift)) * (1.0f / (1 << shift))) {}

  // The line within one cell.
  struct Segment {
    float left;
    float right;

    float at(float share) const { return left + share * (right - left); }
  };

  Segment inCell(int column) const {
    const CellValues cell = valuesAround(grid_, column, row_);
    return {cell.topLeft + down_ * (cell.bottomLeft - cell.topLeft),
            cell.topRight + down_ * (cell.bottomRight - cell.topRight)};
  }

  float at(int x) const { return inCell(x >> shift_).at(shareOfCell(x, shift_)); }

 private:
  Plane<const float> grid_;
  int shift_;
  int row_;
  float down_;
};

// Where some neighbouring columns of a flow map lie in the grid, which is the same for all its rows.
class ColumnRun {
 public:
  static constexpr int kLength = 1024;

  ColumnRun(int left, int count, float pixelsAcross, int shift) {
    for (int i = 0; i < count; ++i) {
      const int frameX = roundTo(pixelsAcross * (left + i));
      shares_[i] = shareOfCell(frameX, shift);
      if (cellCount_ == 0 || cells_[cellCount_ - 1].column != frameX >> shift) ++cellCount_;
      cells_[cellCount_ - 1] = {frameX >> shift, i + 1};
    }
  }

  // Takes the line's motion from a flow that counts in units of `unitPixels`.
  void subtract(const GridLine& line, float unitPixels, float* __restrict flow) const {
    int begin = 0;
    for (const Cell& cell : std::span(cells_, cellCount_)) {
      const GridLine::Segment motion = line.inCell(cell.column);
      for (int i = begin; i < cell.end; ++i) flow[i] -= motion.at(shares_[i]) / unitPixels;
      begin = cell.end;
    }
  }

 private:
  struct Cell {
    int column;
    int end;  // of its columns in the run
  };

  float shares_[kLength];
  Cell cells_[kLength];
  int cellCount_ = 0;
};

// The outlier test's own interpolation: the cell is that of the truncated position, and x keeps its fraction.
float sampleForOutlierTest(Plane<const float> grid, int shift, float x, float y) {
  const auto side = static_cast<float>(1 << shift);
  const int column = truncateTo(x) >> shift;
  const int row = truncateTo(y) >> shift;
  const CellValues cell = valuesAround(grid, column, row);
  const float down = y - row * side;
  const float left = cell.topLeft * side + (cell.bottomLeft - cell.topLeft) * down;
  const float right = cell.topRight * side + (cell.bottomRight - cell.topRight) * down;
  return (left * side + (x - column * side) * (right - left)) / side / side;
}

}  // namespace

float sampleGridMotion(Plane<const float> grid, int shift, float x, float y) {
  return GridLine(grid, shift, y).at(roundTo(x));
}

int countGridOutliers(MatchList& list) {
  int outliers = 0;
  for (int i = 0; i < list.count; ++i) {
    if (!isUndecided(list.matchFlags[i])) continue;
    const auto agrees = [&](float displacement, const PlaneBuffer<float>& grid) {
      const float expected = sampleForOutlierTest(grid.view(), list.gridShift, list.refX[i], list.refY[i]);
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
    list.matchX[i] += sampleGridMotion(list.gridDX.view(), list.gridShift, list.refX[i], list.refY[i]);
    list.matchY[i] += sampleGridMotion(list.gridDY.view(), list.gridShift, list.refX[i], list.refY[i]);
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
    withWideVectors([&] {
      for (int left = 0; left < mapX.width; left += ColumnRun::kLength) {
        const ColumnRun run(left, std::min(ColumnRun::kLength, mapX.width - left), pixelsAcross, list.gridShift);
        for (int y = stripe.begin; y < stripe.end; ++y) {
          run.subtract(GridLine(list.gridDX.view(), list.gridShift, pixelsDown * y), pixelsAcross, mapX.row(y) + left);
          run.subtract(GridLine(list.gridDY.view(), list.gridShift, pixelsDown * y), pixelsDown, mapY.row(y) + left);
        }
      }
    });
  });
}

}  // namespace zelvorin::align
