// 3 x 3 matrices, row by row, and 3-vectors. Homographies are double; the calibrated geometry is float, and its
// operations carry an f in their names.
#pragma once

#include <array>
#include <cmath>
#include <limits>

namespace zelvorin::calib {

template <typename T>
using Vec3 = std::array<T, 3>;
template <typename T>
using Mat3 = std::array<T, 9>;

using Vec3f = Vec3<float>;
using Vec3d = Vec3<double>;
using Mat3f = Mat3<float>;
using Mat3d = Mat3<double>;

// A determinant, an angle or a singular value up to this size counts as zero, in float as in double.
template <typename T>
constexpr T kNegligible = static_cast<T>(std::numeric_limits<double>::epsilon());

template <typename T = double>
constexpr Mat3<T> mat3Zero() {
  return {};
}

template <typename T = double>
constexpr Mat3<T> mat3Diagonal(T a, T b, T c) {
  return {a, 0, 0, 0, b, 0, 0, 0, c};
}

template <typename T = double>
constexpr Mat3<T> mat3Identity() {
  return mat3Diagonal<T>(1, 1, 1);
}

constexpr void mat3Set(Mat3d& m, int row, int col, double value) { m[row * 3 + col] = value; }

template <typename T>
constexpr Mat3<T> mat3Transpose(const Mat3<T>& m) {
  return {m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]};
}

template <typename T>
constexpr Mat3<T> mat3Add(Mat3<T> a, const Mat3<T>& b) {
  for (int i = 0; i < 9; ++i) a[i] += b[i];
  return a;
}

// The product of two or more matrices, taken from left to right.
template <typename T, typename... More>
constexpr Mat3<T> mat3Mul(const Mat3<T>& a, const Mat3<T>& b, const More&... more) {
  Mat3<T> product{};
  for (int row = 0; row < 9; row += 3) {
    for (int col = 0; col < 3; ++col) {
      product[row + col] = a[row] * b[col] + a[row + 1] * b[3 + col] + a[row + 2] * b[6 + col];
    }
  }
  if constexpr (sizeof...(more) == 0) {
    return product;
  } else {
    return mat3Mul(product, more...);
  }
}

template <typename T>
constexpr Vec3<T> mat3MulVec(const Mat3<T>& m, const Vec3<T>& v) {
  return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
          m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

template <typename T>
constexpr T dot3(const Vec3<T>& a, const Vec3<T>& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

template <typename T>
T length3(const Vec3<T>& v) {
  return std::sqrt(dot3(v, v));
}

// The matrix that takes any w to v x w.
template <typename T>
constexpr Mat3<T> crossProductMatrix(const Vec3<T>& v) {
  return {0, -v[2], v[1], v[2], 0, -v[0], -v[1], v[0], 0};
}

// The rule of Sarrus, with fused multiply-adds.
double mat3Det(const Mat3d& m);
float mat3fDet(const Mat3f& m);

// Every inverse of a singular matrix is the identity. The float ones differ in their rounding only.
Mat3d mat3Inverse(const Mat3d& m);
Mat3f mat3fInverse(const Mat3f& m);
Mat3f invert3x3(const Mat3f& m);
// False for a singular matrix.
bool mat3fInverseChecked(const Mat3f& m, Mat3f& inverse);

// Singular values below 1e-5 of the largest count as zero.
Mat3d mat3PseudoInverse(const Mat3d& m);

constexpr Mat3f mat3fZero() { return mat3Zero<float>(); }
constexpr Mat3f mat3fIdentity() { return mat3Identity<float>(); }
constexpr Mat3f mat3fTranspose(const Mat3f& m) { return mat3Transpose(m); }
constexpr Mat3f mat3fMul(const Mat3f& a, const Mat3f& b) { return mat3Mul(a, b); }
constexpr Vec3f mat3fMulVec(const Mat3f& m, const Vec3f& v) { return mat3MulVec(m, v); }

constexpr Vec3f cross3f(const Vec3f& a, const Vec3f& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

constexpr Vec3f scaleAdd3f(const Vec3f& v, float scale, float offset = 0) {
  return {v[0] * scale + offset, v[1] * scale + offset, v[2] * scale + offset};
}

// The vector must not be zero.
inline Vec3f normalize3f(const Vec3f& v) {
  const float length = length3(v);
  return {v[0] / length, v[1] / length, v[2] / length};
}

}  // namespace zelvorin::calib
