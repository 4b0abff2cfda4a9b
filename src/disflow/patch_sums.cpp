/*
 * Sums the derivatives and their products over overlapping patches with sliding windows, so the
 * work hardly grows with the patch size. Each term is first summed along the image rows, then
 * those row sums are summed downwards. PatchGrid::allocate has to run before computePatchSums,
 * which sets the grid's dimensions for the level and reuses the same buffers.
 */
#include <algorithm>

#include "disflow/patch_level.h"
#include "qel/alloc.h"

namespace zelvorin::denseflow {
namespace {

// Slides a window along each row of `term(x, y)`, which is an integer.
template <typename Term>
void sumAlongRows(const PatchGeometry& geometry, const Term& term, Plane<float> rowSums) {
  for (int y = 0; y < rowSums.height; ++y) {
    float sum = 0;
    for (int x = 0; x < geometry.patchWidth; ++x) sum += static_cast<float>(term(x, y));
    // left is kept from one column to the next, so only the pixels between two patches are
    // touched. With width 8 and stride 3, the step to column 1 adds pixels 8, 9 and 10 and drops
    // 0, 1 and 2.
    for (int column = 0, left = 0; column < rowSums.width; ++column) {
      for (; left < column * geometry.strideX; ++left) {
        sum += static_cast<float>(term(left + geometry.patchWidth, y) - term(left, y));
      }
      rowSums.at(column, y) = sum;
    }
  }
}

void sumDownColumns(const PatchGeometry& geometry, Plane<const float> rowSums, Plane<float> sums) {
  constexpr size_t kStackColumns = 1032;
  qel::Scratch<float, kStackColumns> window(sums.width);
  std::fill_n(window.data(), sums.width, 0.0f);
  for (int y = 0; y < geometry.patchHeight; ++y) {
    for (int column = 0; column < sums.width; ++column) window[column] += rowSums.at(column, y);
  }
  for (int row = 0, top = 0; row < sums.height; ++row) {
    for (; top < row * geometry.strideY; ++top) {
      // The same slide downwards, for all patch columns at once, which reads the row sums in
      // memory order.
      const float *entering = rowSums.row(top + geometry.patchHeight), *leaving = rowSums.row(top);
      for (int column = 0; column < sums.width; ++column) window[column] += entering[column] - leaving[column];
    }
    std::copy_n(window.data(), sums.width, sums.row(row));
  }
}

}  // namespace

void PatchGrid::allocate(const PatchFlowParameters& parameters, Size finestLevel) {
  // This is enough for every level no larger than the finest, because a stride is no more than a
  // patch's side. With width 64, patch 8 and stride 3 there is room for 21 columns, and patchCols
  // gives 56 / 3 + 1 = 19.
  const int maxCols = finestLevel.width / parameters.geometry.strideX;
  const int maxRows = finestLevel.height / parameters.geometry.strideY;
  for (Mat* buffer : {&sparseU, &sumXX, &sumX}) buffer->create(maxRows, maxCols, qel::k32F);
  for (Mat* buffer : {&rowSumXX, &rowSumX}) buffer->create(finestLevel.height, maxCols, qel::k32F);
  if (!parameters.hasV()) return;
  for (Mat* buffer : {&sparseV, &sumYY, &sumXY, &sumY}) buffer->create(maxRows, maxCols, qel::k32F);
  for (Mat* buffer : {&rowSumYY, &rowSumXY, &rowSumY}) buffer->create(finestLevel.height, maxCols, qel::k32F);
}

void computePatchSums(const PatchFlowParameters& parameters, const PatchLevel& level, PatchGrid& grid) {
  const PatchGeometry& geometry = parameters.geometry;
  const Plane<const int16_t> Ix = level.pyrI0x.plane<int16_t>(), Iy = level.pyrI0y.plane<int16_t>();
  // The level must be at least as large as a patch, or the first window would already reach
  // outside it.
  grid.patchCols = geometry.patchCols(Ix.width);
  grid.patchRows = geometry.patchRows(Ix.height);

  const auto sumOverPatches = [&](Mat& sums, Mat& rowSums, const auto& term) {
    // Rows are patchCols long here, not as long as the buffer's own, which matches the index that
    // PatchGrid::indexOf computes.
    const Plane<float> alongRows(rowSums.ptr<float>(), grid.patchCols, Ix.height);
    sumAlongRows(geometry, term, alongRows);
    sumDownColumns(geometry, alongRows, {sums.ptr<float>(), grid.patchCols, grid.patchRows});
  };
  sumOverPatches(grid.sumXX, grid.rowSumXX, [&](int x, int y) { return Ix.at(x, y) * Ix.at(x, y); });
  sumOverPatches(grid.sumX, grid.rowSumX, [&](int x, int y) { return Ix.at(x, y); });
  if (!parameters.hasV()) return;
  sumOverPatches(grid.sumYY, grid.rowSumYY, [&](int x, int y) { return Iy.at(x, y) * Iy.at(x, y); });
  sumOverPatches(grid.sumXY, grid.rowSumXY, [&](int x, int y) { return Ix.at(x, y) * Iy.at(x, y); });
  sumOverPatches(grid.sumY, grid.rowSumY, [&](int x, int y) { return Iy.at(x, y); });
}

}  // namespace zelvorin::denseflow
