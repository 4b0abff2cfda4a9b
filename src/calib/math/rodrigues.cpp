/*
 * Converts rotation vectors to matrices by the Rodrigues formula and back, with optional analytic
 * Jacobians. On the way back the matrix is first replaced by its nearest rotation; the
 * antisymmetric part then gives the axis and the sine, and the trace gives the cosine. Angles near
 * zero and near a half turn take their own branches, since the general formulas divide by the
 * angle or its sine. The Jacobians are written straight into storage that the caller has sized for
 * 27 elements.
 */
#include "calib/math/rodrigues.h"

#include <algorithm>
#include <cmath>

#include "calib/math/svd.h"

namespace zelvorin::calib {
namespace {

// Below this sine the antisymmetric part of a rotation no longer tells its axis.
constexpr double kSmallestSine = 1e-5;

// The derivative of the cross-product matrix by one component of its vector.
template <typename T>
Mat3<T> generator(int component) {
  Vec3<T> unit{};
  unit[component] = 1;
  return crossProductMatrix(unit);
}

template <typename T>
void setScaledGenerators(Matrix<T>* jacobian, T factor) {
  if (jacobian == nullptr) return;
  for (int component = 0; component < 3; ++component) {
    const Mat3<T> slope = generator<T>(component);
    for (int entry = 0; entry < 9; ++entry) jacobian->data[component * 9 + entry] = factor * slope[entry];
  }
}

template <typename T>
void differentiateMatrix(const Vec3<T>& axis, T angle, T* jacobian) {
  const T cosine = std::cos(angle), sine = std::sin(angle);
  const Mat3<T> cross = crossProductMatrix(axis);
  for (int component = 0; component < 3; ++component) {
    // The angle grows by axis[component], and the axis turns by axisSlope.
    Vec3<T> axisSlope;
    // This is the derivative of rotation[i] / angle, where the angle itself grows by
    // axis[component].
    for (int i = 0; i < 3; ++i) axisSlope[i] = (T(i == component) - axis[i] * axis[component]) / angle;
    const Mat3<T> crossSlope = crossProductMatrix(axisSlope);
    for (int entry = 0; entry < 9; ++entry) {
      const int row = entry / 3, col = entry % 3;
      // The derivative of the Rodrigues formula by the angle, with the axis held still; byAxis is
      // the part with the angle held still, and the chain rule joins the two.
      const T byAngle = sine * (axis[row] * axis[col] - T(row == col)) + cosine * cross[entry];
      const T byAxis =
          (1 - cosine) * (axisSlope[row] * axis[col] + axis[row] * axisSlope[col]) + sine * crossSlope[entry];
      jacobian[component * 9 + entry] = byAngle * axis[component] + byAxis;
    }
  }
}

template <typename T>
Mat3<T> nearestRotation(Mat3<T> u) {
  Mat3<T> v;
  Vec3<T> singular, work;
  if constexpr (std::is_same_v<T, float>) {
    svdFloat(u.data(), 3, 3, singular.data(), v.data(), work.data());
  } else {
    svdDouble(u.data(), 3, 3, singular.data(), v.data(), work.data());
  }
  // Leaving out the singular values removes scale and shear: twice a rotation gives that rotation
  // back.
  return mat3Mul(u, mat3Transpose(v));
}

// Near a half turn the diagonal gives the sizes of the axis components, and the other entries their signs.
template <typename T>
Vec3<T> halfTurnVector(const Mat3<T>& r, T angle) {
  // At a half turn the matrix is 2 a a^T - I, so a diagonal entry d gives the component sqrt((d +
  // 1) / 2). The diagonal 1, -1, -1 gives the axis (1, 0, 0). Rounding can take d just below -1,
  // hence the floor at zero.
  const auto component = [](T diagonal) { return std::sqrt(std::max((diagonal + 1) / 2, T{0})); };
  const T x = component(r[0]);
  const T y = r[1] < 0 ? -component(r[4]) : component(r[4]);
  T z = r[2] < 0 ? -component(r[8]) : component(r[8]);
  // The signs of y and z were taken relative to x. When x is the smallest, r[1] and r[2] are close
  // to zero and their signs unreliable, so r[5], which is 2yz, settles whether y and z agree.
  if (x < std::abs(y) && x < std::abs(z) && (y * z > 0) != (r[5] > 0)) z = -z;
  const T scale = angle / length3(Vec3<T>{x, y, z});
  return {x * scale, y * scale, z * scale};
}

}  // namespace

template <typename T>
Mat3<T> rodriguesToMatrix(const Vec3<T>& rotation, Matrix<T>* jacobian) {
  const T angle = length3(rotation);
  if (angle < kNegligible<T>) {
    // At zero the matrix changes by the bare cross-product matrix of each component, hence the
    // factor 1.
    setScaledGenerators(jacobian, T{1});
    return mat3Identity<T>();
  }
  const T cosine = std::cos(angle), sine = std::sin(angle);
  const Vec3<T> axis{rotation[0] / angle, rotation[1] / angle, rotation[2] / angle};
  const Mat3<T> cross = crossProductMatrix(axis);
  Mat3<T> matrix;
  for (int entry = 0; entry < 9; ++entry) {
    const int row = entry / 3, col = entry % 3;
    matrix[entry] = cosine * T(row == col) + (1 - cosine) * (axis[row] * axis[col]) + sine * cross[entry];
  }
  if (jacobian != nullptr) differentiateMatrix(axis, angle, jacobian->data);
  return matrix;
}

template <typename T>
Vec3<T> matrixToRodrigues(const Mat3<T>& matrix, Matrix<T>* jacobian) {
  const Mat3<T> r = nearestRotation(matrix);
  // For a rotation this is twice the sine times the axis, so half its length is the sine.
  const Vec3<T> skew{r[7] - r[5], r[2] - r[6], r[3] - r[1]};
  const double sine = std::sqrt(dot3(skew, skew) * 0.25);
  // The trace is 1 + 2 cos; the clamp keeps rounding from pushing acos out of its domain.
  const T cosine = std::clamp((r[0] + r[4] + r[8] - 1) / 2, T{-1}, T{1});
  const T angle = std::acos(cosine);
  if (sine < kSmallestSine) {
    // The gain angle / (2 sin) tends to 0.5 as the angle goes to zero.
    setScaledGenerators(jacobian, cosine > 0 ? T{0.5} : T{0});
    return cosine > 0 ? Vec3<T>{} : halfTurnVector(r, angle);
  }

  // A quarter turn about z has skew (0, 0, 2), sine 1 and gain pi / 4, which gives (0, 0, pi / 2).
  const T gain = static_cast<T>(angle / (2 * sine));
  setScaledGenerators(jacobian, gain);
  // The slope below is a product of three: the gain by the angle, (sin - angle cos) / (2 sin^2);
  // the angle by the cosine, -1 / sin; and the cosine by a diagonal entry, 1/2.
  if (jacobian != nullptr) {
    // The gain depends on the angle, and the angle on the diagonal.
    const T gainSlope = static_cast<T>((angle * cosine - sine) / (4 * sine * sine * sine));
    for (int component = 0; component < 3; ++component) {
      // The generators left zeros on the diagonal, so these entries can be assigned and need no
      // adding.
      for (const int entry : {0, 4, 8}) jacobian->data[component * 9 + entry] = skew[component] * gainSlope;
    }
  }
  return {skew[0] * gain, skew[1] * gain, skew[2] * gain};
}

template Mat3f rodriguesToMatrix(const Vec3f&, MatF*);
template Mat3d rodriguesToMatrix(const Vec3d&, MatD*);
template Vec3f matrixToRodrigues(const Mat3f&, MatF*);
template Vec3d matrixToRodrigues(const Mat3d&, MatD*);

}  // namespace zelvorin::calib
