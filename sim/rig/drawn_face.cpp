#include "sim/rig/drawn_face.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numbers>

#include "runtime/numeric.h"

namespace zelvorin::sim {
namespace {

// Positions on a face are in units of the detector's square, with its centre at 0.
constexpr Ellipse kHead = {0, -0.1, 0.44, 0.62};

// A patch of light or shadow. It is mirrored onto the other half.
struct Shade {
  double x, y, width, height, change;
};

constexpr Shade kShades[] = {
    {0.20, -0.15, 0.09, 0.040, -0.60},  // eye
    {0.18, -0.15, 0.15, 0.090, -0.25},  // its socket
    {0.21, -0.26, 0.13, 0.025, -0.35},  // brow
    {0.00, -0.04, 0.05, 0.130, 0.18},   // ridge of the nose
    {0.05, 0.115, 0.07, 0.030, -0.35},  // nostril
    {0.22, 0.03, 0.11, 0.090, 0.12},    // cheek
    {0.00, 0.27, 0.17, 0.030, -0.50},   // mouth
    {0.00, 0.36, 0.10, 0.025, -0.15},   // under the lip
    {0.00, 0.56, 0.30, 0.040, -0.40},   // under the chin
};

// 1 on the head's outline.
double distanceFromCentre(double x, double y) {
  return std::hypot(x / kHead.radiusX, (y - kHead.centreY) / kHead.radiusY);
}

bool onHeadOrNeck(double x, double y) {
  return distanceFromCentre(x, y) <= 1 || (std::abs(x) < 0.28 && y > 0 && y < 0.8);
}

double brightness(double x, double y) {
  constexpr double kHairline = -0.55;
  if (y < kHairline) return 0.25;
  double light = 1 - 0.4 * std::pow(std::min(distanceFromCentre(x, y), 1.0), 3);
  for (const Shade& shade : kShades) {
    const double distance = std::hypot((std::abs(x) - shade.x) / shade.width, (y - shade.y) / shade.height);
    light *= 1 + shade.change * std::exp(-distance * distance);
  }
  return light;
}

void paintSkin(double light, uint8_t* pixel) {
  for (const int skin : {210, 160, 130}) *pixel++ = roundTo<uint8_t>(skin * light);
}

class FaceSurface final : public Surface {
 public:
  // In view tangents.
  FaceSurface(Point centre, double side) : centre_(centre), side_(side) {
    Picture skin(1, 1);
    paintSkin(1, skin.pixel(0, 0));
    skin_ = yuvAt(skin, 0, 0);
  }

  Yuv sample(float x, float y, float /*footprint*/) const override {
    const auto light = static_cast<float>(brightness((x - centre_.x) / side_, (y - centre_.y) / side_));
    return {light * skin_.y, 128 + light * (skin_.u - 128), 128 + light * (skin_.v - 128)};
  }

 private:
  Point centre_;
  double side_;
  Yuv skin_;
};

}  // namespace

void drawFace(const DrawnFace& face, Picture& picture) {
  const double cosine = std::cos(face.degrees * std::numbers::pi / 180) / face.side;
  const double sine = std::sin(face.degrees * std::numbers::pi / 180) / face.side;
  const ImageRect area = clipTo({face.x - face.side, face.y - face.side, face.x + face.side, face.y + face.side},
                                {0, 0, picture.width, picture.height});
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) {
      const double across = (x - face.x) * cosine - (y - face.y) * sine;
      const double down = (x - face.x) * sine + (y - face.y) * cosine;
      if (onHeadOrNeck(across, down)) paintSkin(brightness(across, down), picture.pixel(x, y));
    }
  }
}

Layer faceLayer(const DrawnFace& face, const Camera& camera, double depth) {
  assert(face.degrees == 0);
  const Vec3 spot = camera.pointAt({static_cast<double>(face.x), static_cast<double>(face.y)}, depth);
  const Point centre = {spot[0] / depth, spot[1] / depth};
  const double side = face.side / camera.focal;
  return {std::make_shared<FaceSurface>(centre, side), depth,
          Ellipse{centre.x, centre.y + kHead.centreY * side, kHead.radiusX * side, kHead.radiusY * side}};
}

}  // namespace zelvorin::sim
