/*
 * Allocates, frees and combines matrices and vectors through small templates that the exported
 * functions instantiate for each type. A record and its elements are two separate blocks under the
 * same memory handle, so they are created and released together. Products and transposes work on
 * headers alone and write straight into the output, which must already have its size.
 */
#include "calib/math/matrix.h"

#include <cmath>
#include <cstdio>

namespace zelvorin::calib {
namespace {

template <typename Record>
void freeRecord(Record** record) {
  if (*record == nullptr) return;
  // The elements go first, because their address and their manager are read from the record.
  freeBlock((*record)->mem, (*record)->data);
  destroyObject((*record)->mem, *record);
  *record = nullptr;
}

// A copy of `header` under its own manager, with `count` zeroed elements.
template <typename Record>
Record* allocateRecord(const Record& header, int64_t count) {
  Record* record = createObject<Record>(header.mem, header);
  // A count of zero gives a valid record whose data stays null, which is not a failure.
  if (record == nullptr || count == 0) return record;
  record->data = static_cast<decltype(record->data)>(allocateBlock(header.mem, count, sizeof(*record->data)));
  if (record->data == nullptr) {
    // This also sets the local pointer to null, so the return below reports the failure without
    // leaking the record.
    freeRecord(&record);
  } else {
    std::fill_n(record->data, count, 0);
  }
  return record;
}

template <typename T>
void multiply(const Matrix<T>& a, const Matrix<T>& b, const Matrix<T>& product) {
  for (int row = 0; row < a.rows; ++row) {
    for (int col = 0; col < b.cols; ++col) {
      T sum = 0;
      for (int k = 0; k < a.cols; ++k) sum += a.at(row, k) * b.at(k, col);
      // The entry is stored while later ones still have to read both inputs, which is why the
      // output must be separate storage.
      product.at(row, col) = sum;
    }
  }
}

template <typename T>
void transpose(const Matrix<T>& a, const Matrix<T>& transposed) {
  for (int row = 0; row < transposed.rows; ++row) {
    for (int col = 0; col < transposed.cols; ++col) transposed.at(row, col) = a.at(col, row);
  }
}

}  // namespace

MatF* matFAlloc(MemHandle mem, int rows, int cols) {
  return allocateRecord(MatF{mem, rows, cols}, int64_t{rows} * cols);
}
MatD* matDAlloc(MemHandle mem, int rows, int cols) {
  return allocateRecord(MatD{mem, rows, cols}, int64_t{rows} * cols);
}
VecD* vecDAlloc(MemHandle mem, int length) { return allocateRecord(VecD{mem, length}, length); }

void matFFree(MatF** matrix) { freeRecord(matrix); }
void matDFree(MatD** matrix) { freeRecord(matrix); }
void vecDFree(VecD** vector) { freeRecord(vector); }

void matFMul(const MatF& a, const MatF& b, MatF& product) { multiply(a, b, product); }
void matDMul(const MatD& a, const MatD& b, MatD& product) { multiply(a, b, product); }

void matDMulVec(const MatD& a, const VecD& x, VecD& product) {
  // A vector is passed as a matrix of one column, so that row i starts at data + i. The handle is
  // only a filler: these temporary headers own nothing and are never freed.
  multiply(a, MatD{kHeap, a.cols, 1, x.data}, MatD{kHeap, a.rows, 1, product.data});
}

void matFTranspose(const MatF& a, MatF& transposed) { transpose(a, transposed); }
void matDTranspose(const MatD& a, MatD& transposed) { transpose(a, transposed); }

void matFZero(MatF* matrix) {
  if (matrix != nullptr) std::fill_n(matrix->data, matrix->rows * matrix->cols, 0.0f);
}

void matFCopy(const MatF& from, MatF& to) {
  if (from.rows != to.rows || from.cols != to.cols || from.data == nullptr || to.data == nullptr) {
    std::puts("MatCopy error!");
    return;
  }
  std::copy_n(from.data, from.rows * from.cols, to.data);
}

double vecDNorm2(const VecD& v) {
  double sum = 0;
  // The fused step rounds once for each element, not once for the square and again for the sum.
  for (int i = 0; i < v.length; ++i) sum = std::fma(v[i], v[i], sum);
  return sum;
}

}  // namespace zelvorin::calib
