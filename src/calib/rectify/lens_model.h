// A pinhole camera with radial and tangential distortion. Normalised points are rays scaled to a depth of 1.
#pragma once

#include <array>
#include <cmath>
#include <span>

#include "calib/blob/cali_block.h"
#include "calib/math/mat3.h"
#include "calib/rectify/float_maps.h"
#include "runtime/memory.h"

namespace zelvorin::calib {

struct Distortion {
  float k1 = 0;
  float k2 = 0;
  float p1 = 0;  // tangential, like p2
  float p2 = 0;
  float k3 = 0;
  std::array<float, 3> odd = {};

  // 1 + k1 r^2 + k2 r^4 + k3 r^6 + odd[0] r + odd[1] r^3 + odd[2] r^5 at a normalised point.
  float radialFactor(float x, float y) const {
    const float r2 = x * x + y * y;
    const float r4 = r2 * r2;
    return std::sqrt(r2) * (odd[0] + odd[1] * r2 + odd[2] * r4) + r2 * (k1 + k2 * r2 + k3 * r4) + 1;
  }
};

// The same coefficients in the order of point projection and of RectifyResult.
struct ProjectionDistortion {
  float k1 = 0;
  float k2 = 0;
  float k3 = 0;
  float p1 = 0;
  float p2 = 0;
  std::array<float, 3> odd = {};

  constexpr Distortion reordered() const { return {k1, k2, p1, p2, k3, odd}; }
};

// Where the lens puts an undistorted pixel. Only the radial terms take part.
Point2f distortPoint(const Distortion& lens, const Intrinsics& camera, Point2f pixel);

// The ray, at depth 1, that the camera sees at a pixel: a fixed number of iterations on the full model.
Vec3f undistortPixel(const Distortion& lens, const Intrinsics& camera, float skew, Point2f pixel);

// Appends every point to `out`, rotated by a rotation vector and then translated.
Status transformPoints3f(std::span<const Vec3f> points, const Vec3f& rotation, const Vec3f& translation,
                         Buffer<Vec3f>& out);

struct ProjectionCamera {
  Vec3f rotation = {};
  Vec3f translation = {};
  Intrinsics intrinsics = {};
  ProjectionDistortion lens = {};
  float skew = 0;
};

// Fills `pixels` from as many points, moved into the camera's frame and projected with the full model.
void projectPoints3f(std::span<const Vec3f> points, const ProjectionCamera& camera, std::span<Point2f> pixels);

}  // namespace zelvorin::calib
