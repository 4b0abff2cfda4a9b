// Matrices and vectors of any size. The records are plain headers: they may describe the caller's own storage, or come
// from an Alloc function and go back through the matching Free. Indices and sizes are the caller's responsibility.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

#include "runtime/memory.h"

namespace zelvorin::calib {

template <typename T>
struct Matrix {
  MemHandle mem = kHeap;
  int32_t rows = 0;
  int32_t cols = 0;
  T* data = nullptr;  // row by row, without padding

  T* row(int index) const { return data + index * cols; }
  T& at(int rowIndex, int colIndex) const { return row(rowIndex)[colIndex]; }

  void swapRows(int i, int j) const {
    for (int col = 0; col < cols; ++col) std::swap(at(i, col), at(j, col));
  }
  void swapCols(int i, int j) const {
    for (int index = 0; index < rows; ++index) std::swap(at(index, i), at(index, j));
  }
};

using MatF = Matrix<float>;
using MatD = Matrix<double>;

struct VecD {
  MemHandle mem = kHeap;
  int32_t length = 0;
  double* data = nullptr;

  double& operator[](int index) const { return data[index]; }
};

// Zeroed; null when there is no room.
MatF* matFAlloc(MemHandle mem, int rows, int cols);
MatD* matDAlloc(MemHandle mem, int rows, int cols);
VecD* vecDAlloc(MemHandle mem, int length);

// Each clears the pointer, which may be null already.
void matFFree(MatF** matrix);
void matDFree(MatD** matrix);
void vecDFree(VecD** vector);

struct MatrixDeleter {
  void operator()(MatD* matrix) const { matDFree(&matrix); }
  void operator()(VecD* vector) const { vecDFree(&vector); }
};
using OwnedMatD = std::unique_ptr<MatD, MatrixDeleter>;
using OwnedVecD = std::unique_ptr<VecD, MatrixDeleter>;

inline float matFGet(const MatF& m, int row, int col) { return m.at(row, col); }
inline double matDGet(const MatD& m, int row, int col) { return m.at(row, col); }
inline double vecDGet(const VecD& v, int index) { return v[index]; }
inline void matFSet(MatF& m, int row, int col, float value) { m.at(row, col) = value; }
inline void matDSet(MatD& m, int row, int col, double value) { m.at(row, col) = value; }
inline void vecDSet(VecD& v, int index, double value) { v[index] = value; }

inline void matFSwapRows(MatF& m, int i, int j) { m.swapRows(i, j); }
inline void matDSwapRows(MatD& m, int i, int j) { m.swapRows(i, j); }
inline void matFSwapCols(MatF& m, int i, int j) { m.swapCols(i, j); }
inline void matDSwapCols(MatD& m, int i, int j) { m.swapCols(i, j); }

// The output of a product or a transpose must not be one of its inputs.
void matFMul(const MatF& a, const MatF& b, MatF& product);
void matDMul(const MatD& a, const MatD& b, MatD& product);
void matDMulVec(const MatD& a, const VecD& x, VecD& product);
void matFTranspose(const MatF& a, MatF& transposed);
void matDTranspose(const MatD& a, MatD& transposed);

// A null matrix is ignored.
void matFZero(MatF* matrix);
// Complains on standard output, and copies nothing, unless both have data and the same size.
void matFCopy(const MatF& from, MatF& to);

// The sum of the squares.
double vecDNorm2(const VecD& v);

}  // namespace zelvorin::calib
