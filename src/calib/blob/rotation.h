// The forms in which calibration layouts store a rotation. Euler angles are in degrees, rotation vectors in radians.
#pragma once

#include "calib/math/mat3.h"
#include "calib/math/rodrigues.h"

namespace zelvorin::calib {

// Of the transpose of Rx(degrees[0]) Ry(degrees[1]) Rz(degrees[2]).
Vec3d eulerToRotVec(const Vec3d& degrees);
// Of Rz(degrees[0]) Ry(degrees[1]) Rx(degrees[2]).
Vec3d eulerToRotVecZYX(const Vec3d& degrees);

inline Vec3d rotMatToRotVec(const Mat3d& matrix) { return matrixToRodrigues(matrix); }
inline Mat3d rotVecToRotMat(const Vec3d& rotation, MatD* jacobian = nullptr) {
  return rodriguesToMatrix(rotation, jacobian);
}

constexpr Mat3d rot3Identity() { return mat3Identity(); }
constexpr Mat3d rot3Transpose(const Mat3d& matrix) { return mat3Transpose(matrix); }
constexpr Mat3d rot3Mul(const Mat3d& a, const Mat3d& b) { return mat3Mul(a, b); }

}  // namespace zelvorin::calib
