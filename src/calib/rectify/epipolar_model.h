// The quasi-Euclidean model of an almost rectified pair: two rotations and one focal length, with the principal point
// at the image's centre. Its residual is the signed first-order (Sampson) epipolar distance of a match, in pixels.
#pragma once

#include <array>
#include <span>

#include "calib/math/mat3.h"
#include "calib/math/matrix.h"
#include "calib/rectify/features.h"
#include "calib/rectify/float_maps.h"

namespace zelvorin::calib {

// Five angles in radians, and the exponent in focal length = 3^exponent * (width + height).
enum ModelParameter { kYaw1, kRoll1, kPitch2, kYaw2, kRoll2, kFocalExponent, kParameterCount };
using ModelParameters = std::array<double, kParameterCount>;

Mat3d intrinsicsMatrix(const ModelParameters& p, Size image);
Mat3d intrinsicsInverse(const ModelParameters& p, Size image);
// By the focal exponent.
Mat3d intrinsicsInverseDerivative(const ModelParameters& p, Size image);

// The rotation about the axis 'x', 'y' or 'z', or its derivative by the angle. About y it turns against the right-hand
// rule. Any other axis gives zeros and kBadArgument.
Status axisRotation(char axis, bool derivative, double angle, Mat3d& out);

// A camera's rotation, or its derivative by one of its own angles.
Mat3d rectifyRotation1(const ModelParameters& p, ModelParameter derivativeBy = kParameterCount);
Mat3d rectifyRotation2(const ModelParameters& p, ModelParameter derivativeBy = kParameterCount);

// F with (x1, y1, 1) F (x2, y2, 1)^T = 0 for a perfect match.
Mat3d fundamentalFromParams(const ModelParameters& p, Size image);

struct EpipolarData {
  std::span<const RectMatch> matches;
  Size image;
};

// The outputs have a row for each match; the Jacobians have a column for each parameter.
void epipolarResiduals(const EpipolarData& data, const ModelParameters& p, VecD& residuals);
void epipolarJacobian(const EpipolarData& data, const ModelParameters& p, MatD& jacobian);
// By forward differences.
void epipolarJacobianNumeric(const EpipolarData& data, const ModelParameters& p, MatD& jacobian);

struct Point2d {
  double x = 0;
  double y = 0;
};

Point2d mapPointH(const Mat3d& homography, Point2d point);

// Rebuilds the model's two homographies, given in their plain form K R K^-1, so that the first image's centre keeps
// its row and both centres keep their column.
void recentreHomographies(const ModelParameters& p, Size image, Mat3d& first, Mat3d& second);

}  // namespace zelvorin::calib
