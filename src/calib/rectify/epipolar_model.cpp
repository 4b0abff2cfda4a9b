/*
 * Models an uncalibrated camera pair by one shared focal length and a few rotation angles, and
 * measures how well matches agree with it. The parameters give a fundamental matrix, from which
 * each match gets a signed residual; the Jacobians, analytic or by differences, say how the
 * residuals react to each parameter. Both cameras have their principal point at the image centre.
 * Once parameters are chosen, recentreHomographies turns them into the pair of rectifying
 * homographies.
 */
#include "calib/rectify/epipolar_model.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zelvorin::calib {
namespace {

constexpr double kLn3 = 1.0986122886681098;
constexpr double kRelativeDifferenceStep = 0.01;
constexpr double kSmallestDifferenceStep = 0.0001;

// The exponent keeps the focal length positive whatever value it takes. For a 640 x 480 image, 0
// gives 1120 pixels, 1 gives 3360 and -1 about 373.
double focalLength(const ModelParameters& p, Size image) {
  return std::pow(3.0, p[kFocalExponent]) * (image.width + image.height);
}

Point2d centreOf(Size image) { return {image.width / 2.0, image.height / 2.0}; }

Mat3d rotationAbout(char axis, double angle, bool derivative = false) {
  Mat3d rotation;
  (void)axisRotation(axis, derivative, angle, rotation);  // the axes in this file are all valid
  return rotation;
}

// The fundamental matrix is linear in each of these, so its derivatives are the same product with one replaced.
struct FundamentalFactors {
  // Must stay declared before `inverse2`, which the constructor copies from it. The two are equal
  // but kept apart, so that a derivative can replace one at a time.
  Mat3d inverse1;
  Mat3d rotation1;
  Mat3d rotation2;
  Mat3d inverse2;

  FundamentalFactors(const ModelParameters& p, Size image)
      : inverse1(intrinsicsInverse(p, image)),
        rotation1(rectifyRotation1(p)),
        rotation2(rectifyRotation2(p)),
        inverse2(inverse1) {}

  Mat3d product() const {
    // The cross product with the x axis makes the error zero when both rotated rays meet the
    // rectified view on the same row.
    return mat3Mul(mat3Transpose(inverse1), mat3Transpose(rotation1), crossProductMatrix<double>({1, 0, 0}), rotation2,
                   inverse2);
  }
};

Mat3d fundamentalDerivative(const ModelParameters& p, Size image, ModelParameter by) {
  FundamentalFactors factors(p, image);
  if (by == kFocalExponent) {
    // The focal length occurs in both inverses, so the product rule gives a sum of two products,
    // each with one inverse replaced. The copy has to be taken before `factors` changes.
    FundamentalFactors other = factors;
    factors.inverse1 = other.inverse2 = intrinsicsInverseDerivative(p, image);
    return mat3Add(factors.product(), other.product());
  }
  if (by == kYaw1 || by == kRoll1) {
    factors.rotation1 = rectifyRotation1(p, by);
  } else {
    factors.rotation2 = rectifyRotation2(p, by);
  }
  return factors.product();
}

// What a fundamental matrix, or a derivative of one, makes of a match.
struct EpipolarTerms {
  Vec3d line1;  // in the first image
  Vec3d line2;
  double algebraicError;

  EpipolarTerms(const Mat3d& fundamental, const RectMatch& match)
      : line1(mat3MulVec(fundamental, {match.x2, match.y2, 1})),
        line2(mat3MulVec(mat3Transpose(fundamental), {match.x1, match.y1, 1})),
        algebraicError(dot3({match.x1, match.y1, 1}, line1)) {}

  // The four components are the slopes of the algebraic error along x1, y1, x2 and y2. With itself
  // this gives the squared gradient length; with the terms of a derivative matrix, half the
  // derivative of that square.
  double dotNormals(const EpipolarTerms& other) const {
    return line1[0] * other.line1[0] + line1[1] * other.line1[1] + line2[0] * other.line2[0] +
           line2[1] * other.line2[1];
  }
  double gradientLength() const { return std::sqrt(dotNormals(*this)); }
  // To first order, the signed distance in pixels by which the match misses the epipolar
  // constraint.
  double residual() const { return algebraicError / gradientLength(); }
};

}  // namespace

Mat3d intrinsicsMatrix(const ModelParameters& p, Size image) {
  const double focal = focalLength(p, image);
  const Point2d centre = centreOf(image);
  return {focal, 0, centre.x, 0, focal, centre.y, 0, 0, 1};
}

Mat3d intrinsicsInverse(const ModelParameters& p, Size image) {
  const double focal = focalLength(p, image);
  const Point2d centre = centreOf(image);
  return {1 / focal, 0, -centre.x / focal, 0, 1 / focal, -centre.y / focal, 0, 0, 1};
}

Mat3d intrinsicsInverseDerivative(const ModelParameters& p, Size image) {
  const double focal = focalLength(p, image);
  const Point2d centre = centreOf(image);
  // The focal length is a power of 3, so the derivative of 1 / focal is -ln 3 / focal. The
  // constant 1 in the corner becomes 0.
  return {-kLn3 / focal, 0, kLn3 * centre.x / focal, 0, -kLn3 / focal, kLn3 * centre.y / focal, 0, 0, 0};
}

Status axisRotation(char axis, bool derivative, double angle, Mat3d& out) {
  // A quarter turn replaces cosine by -sine and sine by cosine, which are their derivatives. The
  // fixed 1 on the axis must then become 0, hence `along`.
  if (derivative) angle += std::numbers::pi / 2;
  const double cosine = std::cos(angle), sine = std::sin(angle);
  const double along = derivative ? 0 : 1;
  switch (axis) {
    case 'x': out = {along, 0, 0, 0, cosine, -sine, 0, sine, cosine}; break;
    // The sines have the opposite signs to the usual right-handed matrix, so a positive yaw turns
    // the other way.
    case 'y': out = {cosine, 0, -sine, 0, along, 0, sine, 0, cosine}; break;
    case 'z': out = {cosine, -sine, 0, sine, cosine, 0, 0, 0, along}; break;
    default: out = mat3Zero(); return Status::kBadArgument;
  }
  return Status::kOk;
}

// Has no pitch, because turning both cameras together about the baseline leaves the fundamental
// matrix unchanged; only the second camera's pitch can be measured. A `derivativeBy` that is not
// one of these angles gives the plain rotation.
Mat3d rectifyRotation1(const ModelParameters& p, ModelParameter derivativeBy) {
  return mat3Mul(rotationAbout('z', p[kRoll1], derivativeBy == kRoll1),
                 rotationAbout('y', p[kYaw1], derivativeBy == kYaw1));
}

Mat3d rectifyRotation2(const ModelParameters& p, ModelParameter derivativeBy) {
  return mat3Mul(rotationAbout('z', p[kRoll2], derivativeBy == kRoll2),
                 rotationAbout('y', p[kYaw2], derivativeBy == kYaw2),
                 rotationAbout('x', p[kPitch2], derivativeBy == kPitch2));
}

Mat3d fundamentalFromParams(const ModelParameters& p, Size image) { return FundamentalFactors(p, image).product(); }

// The length of `residuals` decides how many matches are read, so `data` must hold at least that
// many.
void epipolarResiduals(const EpipolarData& data, const ModelParameters& p, VecD& residuals) {
  const Mat3d fundamental = fundamentalFromParams(p, data.image);
  for (int i = 0; i < residuals.length; ++i) residuals[i] = EpipolarTerms(fundamental, data.matches[i]).residual();
}

void epipolarJacobian(const EpipolarData& data, const ModelParameters& p, MatD& jacobian) {
  const Mat3d fundamental = fundamentalFromParams(p, data.image);
  Mat3d derivatives[kParameterCount];
  for (int k = 0; k < kParameterCount; ++k) derivatives[k] = fundamentalDerivative(p, data.image, ModelParameter(k));
  for (int i = 0; i < jacobian.rows; ++i) {
    const EpipolarTerms terms(fundamental, data.matches[i]);
    const double length = terms.gradientLength();
    for (int k = 0; k < kParameterCount; ++k) {
      const EpipolarTerms slope(derivatives[k], data.matches[i]);
      // The quotient rule for error / length, where the length changes by dotNormals / length.
      // With an error of 2, a length of 2, an error slope of 1 and a dotNormals of 4, the entry is
      // 1/2 - 8/8 = -0.5.
      jacobian.at(i, k) =
          slope.algebraicError / length - terms.algebraicError * terms.dotNormals(slope) / (length * length * length);
    }
  }
}

void epipolarJacobianNumeric(const EpipolarData& data, const ModelParameters& p, MatD& jacobian) {
  const Mat3d here = fundamentalFromParams(p, data.image);
  for (int k = 0; k < kParameterCount; ++k) {
    // The floor keeps the divisor above zero: a parameter of 0.5 moves by 0.005, one of 0 by
    // 0.0001.
    const double step = std::max(kRelativeDifferenceStep * std::abs(p[k]), kSmallestDifferenceStep);
    ModelParameters moved = p;
    moved[k] += step;
    const Mat3d there = fundamentalFromParams(moved, data.image);
    for (int i = 0; i < jacobian.rows; ++i) {
      const RectMatch& match = data.matches[i];
      jacobian.at(i, k) = (EpipolarTerms(there, match).residual() - EpipolarTerms(here, match).residual()) / step;
    }
  }
}

// The third mapped coordinate must not be 0, as it is the divisor.
Point2d mapPointH(const Mat3d& homography, Point2d point) {
  const Vec3d mapped = mat3MulVec(homography, {point.x, point.y, 1});
  return {mapped[0] / mapped[2], mapped[1] / mapped[2]};
}

void recentreHomographies(const ModelParameters& p, Size image, Mat3d& first, Mat3d& second) {
  const Point2d centre = centreOf(image);
  // Reads `first` before it is overwritten, so it must come in as the untilted homography of the
  // same parameters. An offset of 112 pixels at a focal length of 1120 gives a tilt of about
  // 0.0997 radians. Both cameras get the same tilt about the baseline, which keeps their rows
  // aligned.
  const Mat3d tilt = rotationAbout('x', std::atan2(mapPointH(first, centre).y - centre.y, focalLength(p, image)));
  const Mat3d inverse = intrinsicsInverse(p, image);
  const auto recentred = [&](const Mat3d& rotation) {
    Mat3d camera = intrinsicsMatrix(p, image);
    // Moves the view sideways until the image centre maps to the middle column. At a width of 640,
    // a centre that lands at 350 sets the entry to 290, and it then lands at 320. The shifts may
    // differ between the cameras, since they leave the rows alone.
    mat3Set(camera, 0, 2, image.width - mapPointH(mat3Mul(camera, tilt, rotation, inverse), centre).x);
    return mat3Mul(camera, tilt, rotation, inverse);
  };
  first = recentred(rectifyRotation1(p));
  second = recentred(rectifyRotation2(p));
}

}  // namespace zelvorin::calib
