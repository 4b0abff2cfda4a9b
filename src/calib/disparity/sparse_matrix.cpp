/*
 * Adds sparse matrices and solves linear systems by the biconjugate-gradient method. One routine
 * serves both products: it takes the row and column arrays as arguments, so the transpose needs no
 * matrix of its own. The solver advances two residuals and two directions, one of each through the
 * matrix and the other through its transpose, and improves the caller's x in place. A matrix must
 * be allocated before use, since its size and entry range are read from the index array that
 * allocation fills.
 */
#include "calib/disparity/sparse_matrix.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace zelvorin::calib {
namespace {

constexpr double kNegligibleEntry = 1e-7;
constexpr int kMaxIterations = 32;
constexpr float kRelativeTolerance = 0.001f;

float dot(std::span<const float> a, std::span<const float> b) {
  return std::inner_product(a.begin(), a.end(), b.begin(), 0.0f);
}

// out = base + factor * direction; `out` may be either of the two.
void addScaled(std::span<float> out, std::span<const float> base, float factor, std::span<const float> direction) {
  for (size_t i = 0; i < out.size(); ++i) out[i] = base[i] + factor * direction[i];
}

// The diagonal pass assigns, which replaces whatever `product` held, and the second pass adds to
// that, so their order matters. `product` must not overlap `vector`, which is still being read.
void multiplyEntries(const CsrMatrix& matrix, const int32_t* rows, const int32_t* columns, const float* vector,
                     float* __restrict product) {
  const float* values = matrix.values.data();
  for (int row = 0, end = matrix.size(); row < end; ++row) product[row] = values[row] * vector[row];
  for (int at = matrix.firstEntry(), end = matrix.endOfEntries(); at < end; ++at) {
    product[rows[at]] += values[at] * vector[columns[at]];
  }
}

}  // namespace

Status CsrMatrix::allocate(int rowCount, int64_t offDiagonalCount) {
  RETURN_IF_FAILED(values.allocate(rowCount + 1 + offDiagonalCount));
  RETURN_IF_FAILED(indices.allocate(rowCount + 1 + offDiagonalCount));
  RETURN_IF_FAILED(rows.allocate(rowCount + 1 + offDiagonalCount));
  // With 3 rows the first four indices become 4, so the size is 4 - 1 = 3 and the entries run from
  // 4 to 4, that is, none.
  std::fill_n(indices.data(), rowCount + 1, rowCount + 1);
  return Status::kOk;
}

void CsrMatrix::multiply(std::span<const float> vector, std::span<float> product) const {
  multiplyEntries(*this, rows.data(), indices.data(), vector.data(), product.data());
}

void CsrMatrix::multiplyTransposed(std::span<const float> vector, std::span<float> product) const {
  // Swapping the two arrays turns an entry at (row, column) into one at (column, row); the
  // diagonal stays as it is.
  multiplyEntries(*this, indices.data(), rows.data(), vector.data(), product.data());
}

// Scatters each row of both terms into a dense row and gathers it again, which merges shared
// columns without sorting. `sum` must be neither `a` nor `b`, because its indices are overwritten
// before theirs are read.
Status csrAdd(MemHandle mem, CsrMatrix& sum, const CsrMatrix& a, const CsrMatrix& b) {
  const int rowCount = a.size();
  Buffer<float> denseRow(mem);
  RETURN_IF_FAILED(denseRow.assign(rowCount, 0.0f));
  RETURN_IF_FAILED(sum.allocate(rowCount, int64_t{a.offDiagonalCount()} + b.offDiagonalCount()));

  int next = rowCount + 1;
  for (int row = 0; row < rowCount; ++row) {
    sum.values[row] = a.values[row] + b.values[row];
    for (const CsrMatrix* term : {&a, &b}) {
      for (int at = term->indices[row]; at < term->indices[row + 1]; ++at) {
        denseRow[term->indices[at]] += term->values[at];
      }
    }
    for (const CsrMatrix* term : {&a, &b}) {
      for (int at = term->indices[row]; at < term->indices[row + 1]; ++at) {
        // Reading a column also zeroes it. One found in both terms is therefore stored once, since
        // its second visit yields 0, and the dense row is clear again for the next row.
        const float value = std::exchange(denseRow[term->indices[at]], 0.0f);
        if (std::abs(value) > kNegligibleEntry) sum.setEntry(next++, row, term->indices[at], value);
      }
    }
    sum.indices[row + 1] = next;
  }
  return Status::kOk;
}

bool conjugateGradientSolve(MemHandle mem, std::span<float> x, const CsrMatrix& matrix,
                            std::span<const float> rightSide, TaskPool* pool) {
  PlaneBuffer<float> work(mem);
  if (failed(work.allocate(matrix.size(), 6))) return false;
  const auto workVector = [&](int index) { return std::span(work.row(index), x.size()); };
  const std::span residual = workVector(0);
  const std::span dualResidual = workVector(1);
  const std::span direction = workVector(2);
  const std::span dualDirection = workVector(3);
  const std::span product = workVector(4);
  const std::span dualProduct = workVector(5);

  matrix.multiply(x, product);
  addScaled(residual, rightSide, -1.0f, product);
  for (const std::span copy : {dualResidual, direction, dualDirection}) {
    std::copy(residual.begin(), residual.end(), copy.begin());
  }
  // The floor makes the first step overshoot from a start that is nearly right; the later steps take that back.
  float rho = std::max(dot(dualResidual, residual), 1.0f);
  // Fixed for the whole run and at least 0.001, thanks to the floor. A rho that passes the test
  // below is thus never zero when it divides the next one.
  const float tolerance = kRelativeTolerance * rho;

  for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
    float curvature = 0;
    // The tasks write different vectors and only the first sets `curvature`, so they can run side
    // by side.
    runTasks(pool, 2, [&](int task) {
      if (task == 1) return matrix.multiplyTransposed(dualDirection, dualProduct);
      matrix.multiply(direction, product);
      curvature = dot(dualDirection, product);
    });
    if (curvature == 0) return false;
    const float stepLength = rho / curvature;
    addScaled(x, x, stepLength, direction);
    addScaled(residual, residual, -stepLength, product);
    addScaled(dualResidual, dualResidual, -stepLength, dualProduct);

    const float nextRho = dot(dualResidual, residual);
    // Two different residuals can have a negative product, hence the magnitude.
    if (std::abs(nextRho) < tolerance) return true;
    // Both directions need the ratio to the old rho, so rho is replaced last.
    addScaled(direction, residual, nextRho / rho, direction);
    addScaled(dualDirection, dualResidual, nextRho / rho, dualDirection);
    rho = nextRho;
  }
  return false;
}

}  // namespace zelvorin::calib
