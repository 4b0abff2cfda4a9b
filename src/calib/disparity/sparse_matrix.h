#pragma once

#include <cstdint>
#include <span>

#include "runtime/memory.h"
#include "runtime/task_pool.h"

namespace zelvorin::calib {

// A square matrix of n rows in the modified sparse row layout. The first n values are the diagonal. The other entries
// of row i lie at the positions from indices[i] up to indices[i + 1], where `indices` holds their columns; the first
// such position is n + 1.
struct CsrMatrix {
  explicit CsrMatrix(MemHandle mem = kHeap) : values(mem), indices(mem), rows(mem) {}

  // Makes room for that many entries beside the diagonal, and leaves every row without any. The values are not set.
  Status allocate(int rowCount, int64_t offDiagonalCount);

  int size() const { return indices[0] - 1; }
  int firstEntry() const { return indices[0]; }
  int endOfEntries() const { return indices[size()]; }
  int offDiagonalCount() const { return endOfEntries() - firstEntry(); }
  void setEntry(int position, int row, int column, float value) {
    rows[position] = row;
    indices[position] = column;
    values[position] = value;
  }
  // product = this * vector, and the same with the transpose.
  void multiply(std::span<const float> vector, std::span<float> product) const;
  void multiplyTransposed(std::span<const float> vector, std::span<float> product) const;

  Buffer<float> values;
  Buffer<int32_t> indices;
  // The row of the entry at each position. Rows are short and of all lengths, so a loop over the rows mispredicts most
  // of its branches; with this, one flat loop does.
  Buffer<int32_t> rows;
};

// sum = a + b. A row's entries keep the order of a, then of b; those of magnitude 1e-7 or less are dropped.
Status csrAdd(MemHandle mem, CsrMatrix& sum, const CsrMatrix& a, const CsrMatrix& b);

// Improves `x` towards matrix * x = rightSide by at most 32 biconjugate-gradient steps, and tells whether the squared
// residual has fallen to a thousandth. False also when there is no room, or when the method breaks down.
[[nodiscard]] bool conjugateGradientSolve(MemHandle mem, std::span<float> x, const CsrMatrix& matrix,
                                          std::span<const float> rightSide, TaskPool* pool = nullptr);

}  // namespace zelvorin::calib
