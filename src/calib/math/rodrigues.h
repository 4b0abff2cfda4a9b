// Between rotation matrices and rotation vectors (the axis times the angle in radians), for float and double.
//
// A Jacobian is 3 x 9: a row for each component of the vector, a column for each entry of the matrix.
#pragma once

#include "calib/math/mat3.h"
#include "calib/math/matrix.h"

namespace zelvorin::calib {

// The optional Jacobian receives the derivatives of the matrix by the vector.
template <typename T>
Mat3<T> rodriguesToMatrix(const Vec3<T>& rotation, Matrix<T>* jacobian = nullptr);

// The vector of the rotation nearest to `matrix`. The optional Jacobian receives the derivatives of the vector by that
// rotation's entries; zeros for a half turn.
template <typename T>
Vec3<T> matrixToRodrigues(const Mat3<T>& matrix, Matrix<T>* jacobian = nullptr);

}  // namespace zelvorin::calib
