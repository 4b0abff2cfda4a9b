// A pinhole camera with a radial lens. In the rig's frame x points right, y down and z into the scene.
#pragma once

#include <array>
#include <cstdint>

#include "sim/rig/picture.h"
#include "sim/rig/scene.h"

namespace zelvorin::sim {

using Vec3 = std::array<double, 3>;

struct Point {
  double x = 0;
  double y = 0;
};

// Turns `v` about the direction of `rotation` by its length in radians.
Vec3 rotate(const Vec3& rotation, const Vec3& v);

struct Camera {
  // Undistorted and flawless at the rig's origin, with the principal point at (width / 2, height / 2).
  Camera(int columns, int rows, double focalPixels);

  // The same camera delivering its central 1 / zoom, enlarged to full size.
  Camera zoomed(double zoom) const;
  // The same view without blur, noise or exposure error: the truth that a picture is judged against.
  Camera flawless() const;

  // The pixel at which a point of the rig's frame appears; pixel centres are whole numbers.
  Point project(const Vec3& point) const;
  // The point at z = depth that a pixel sees.
  Vec3 pointAt(Point pixel, double depth) const;
  // The horizontal field of view in degrees.
  double fieldOfView() const;

  int width;
  int height;
  double focal;  // pixels
  Point centre;  // the principal point
  double k1 = 0;
  double k2 = 0;
  Vec3 position = {};  // millimetres
  Vec3 rotation = {};  // from the camera's frame to the rig's

  double gain = 1;        // on luma
  double blurSigma = 0;   // delivered pixels
  double noiseSigma = 0;  // luma levels
  uint32_t format = ZQ_COLOR_FMT_NV21;
  int rowPadding = 0;  // bytes
};

// What the camera delivers of the scene. Equal arguments give equal bytes.
Frame capture(const Scene& scene, const Camera& camera, uint32_t noiseSeed = 1);

}  // namespace zelvorin::sim
