/*
 * Computes determinants, inverses and the pseudo-inverse of 3 x 3 matrices. The plain inverses
 * divide the adjugate by the determinant, after a shared test that turns a singular matrix into
 * the identity. The pseudo-inverse goes through the singular value decomposition instead, so it
 * also handles matrices of lower rank.
 */
#include "calib/math/mat3.h"

#include "calib/math/svd.h"

namespace zelvorin::calib {
namespace {

constexpr double kSmallestSingularRatio = 1e-5;

template <typename T>
T fusedDeterminant(const Mat3<T>& m) {
  T sum = m[0] * m[4] * m[8];
  sum = std::fma(m[1] * m[5], m[6], sum);
  sum = std::fma(m[2] * m[3], m[7], sum);
  sum = std::fma(-m[0] * m[5], m[7], sum);
  sum = std::fma(-m[8] * m[1], m[3], sum);
  return std::fma(-m[6] * m[4], m[2], sum);
}

float plainDeterminant(const Mat3f& m) {
  return m[0] * m[4] * m[8] + m[1] * m[5] * m[6] + m[2] * m[3] * m[7] - m[0] * m[5] * m[7] - m[8] * m[1] * m[3] -
         m[6] * m[4] * m[2];
}

template <typename T>
bool isInvertible(T determinant) {
  // The limit is absolute, whatever the scale of the entries: 1e-6 times the identity has
  // determinant 1e-18 and counts as singular. A NaN determinant fails the comparison too and so
  // leads to the identity.
  return std::abs(determinant) > kNegligible<T>;
}

template <typename T>
Mat3<T> adjugate(const Mat3<T>& m) {
  return {m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
          m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
          m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
}

template <typename T>
Mat3<T> inverseOrIdentity(const Mat3<T>& m, T determinant) {
  if (!isInvertible(determinant)) return mat3Identity<T>();
  Mat3<T> inverse = adjugate(m);
  for (T& entry : inverse) entry /= determinant;
  return inverse;
}

}  // namespace

double mat3Det(const Mat3d& m) { return fusedDeterminant(m); }
float mat3fDet(const Mat3f& m) { return fusedDeterminant(m); }

Mat3d mat3Inverse(const Mat3d& m) { return inverseOrIdentity(m, mat3Det(m)); }
Mat3f invert3x3(const Mat3f& m) { return inverseOrIdentity(m, plainDeterminant(m)); }

Mat3f mat3fInverse(const Mat3f& m) {
  const float determinant = plainDeterminant(m);
  if (!isInvertible(determinant)) return mat3fIdentity();
  const float reciprocal = 1 / determinant;
  Mat3f inverse = adjugate(m);
  for (float& entry : inverse) entry *= reciprocal;
  return inverse;
}

// The output is written in both cases; the return value tells a true inverse from the identity put
// in for a singular matrix.
bool mat3fInverseChecked(const Mat3f& m, Mat3f& inverse) {
  const float determinant = mat3fDet(m);
  inverse = inverseOrIdentity(m, determinant);
  return isInvertible(determinant);
}

Mat3d mat3PseudoInverse(const Mat3d& m) {
  Mat3d u = m, v;
  Vec3d singular, work;
  svdDouble2(u.data(), 3, 3, singular.data(), v.data(), work.data());
  // The values come in descending order, so the first is the largest; if it is negligible, so are
  // the others.
  if (singular[0] <= kNegligible<double>) return mat3Zero();
  const auto inverted = [&](int i) {
    // With the values 2, 1 and 1e-6 the limit is 2e-5, so the inverted ones are 0.5, 1 and 0.
    return singular[i] >= kSmallestSingularRatio * singular[0] ? 1 / singular[i] : 0;
  };
  return mat3Mul(v, mat3Diagonal(inverted(0), inverted(1), inverted(2)), mat3Transpose(u));
}

}  // namespace zelvorin::calib
