/*
 * Renders scenes through a simulated camera by tracing rays backwards from pixels. A capture first
 * exposes the whole picture into a float plane of luma and writes the chroma, then reads the luma
 * out with blur, gain and noise. The two passes must stay apart, because the blur of a row reads
 * light from rows that another band exposed. Layers are looked up by view tangents from the rig's
 * origin, so cameras at different positions see the same surfaces displaced by parallax.
 */
#include "sim/rig/camera.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <random>

#include "runtime/bands.h"
#include "runtime/numeric.h"

namespace zelvorin::sim {
namespace {

// The point is an undistorted tangent. With k1 = 0.1 and k2 = 0, the point (0.3, 0.4) has a
// squared radius of 0.25 and a factor of 1.025.
double radialFactor(const Camera& camera, Point p) {
  const double squared = p.x * p.x + p.y * p.y;
  return 1 + squared * (camera.k1 + squared * camera.k2);
}

// Traces pixels back into the scene, with the camera's rotation worked out once.
class Rays {
 public:
  // Keeps a reference, so the camera must outlive the rays.
  explicit Rays(const Camera& camera)
      : camera_(camera),
        right_(rotate(camera.rotation, {1, 0, 0})),
        down_(rotate(camera.rotation, {0, 1, 0})),
        forward_(rotate(camera.rotation, {0, 0, 1})) {}

  // The ray's sideways travel per unit of depth.
  Point slopeOf(Point pixel) const {
    constexpr int kUndistortRounds = 6;
    const Point seen = {(pixel.x - camera_.centre.x) / camera_.focal, (pixel.y - camera_.centre.y) / camera_.focal};
    Point p = seen;
    // The lens model has no simple inverse, so each round divides the seen position by the factor
    // at the latest estimate. With k1 = 0.1, a seen 0.5 goes to 0.4878 and then 0.4884. This
    // settles for mild distortion; without distortion the seen position is already right.
    for (int i = 0; i < kUndistortRounds && (camera_.k1 != 0 || camera_.k2 != 0); ++i) {
      const double shrink = 1 / radialFactor(camera_, p);
      p = {seen.x * shrink, seen.y * shrink};
    }
    // The ray is turned into the rig's frame before the division by its z, which must not be 0.
    const auto component = [&](int axis) { return p.x * right_[axis] + p.y * down_[axis] + forward_[axis]; };
    return {component(0) / component(2), component(1) / component(2)};
  }

  Vec3 hit(Point slope, double depth) const {
    const Vec3& from = camera_.position;
    return {from[0] + slope.x * (depth - from[2]), from[1] + slope.y * (depth - from[2]), depth};
  }

 private:
  const Camera& camera_;
  Vec3 right_, down_, forward_;
};

// How much of a pixel's footprint the layer covers.
float coverage(const Layer& layer, Point tangent, double footprint) {
  if (!layer.outline) return 1;
  const Ellipse& e = *layer.outline;
  const double x = (tangent.x - e.centreX) / e.radiusX;
  const double y = (tangent.y - e.centreY) / e.radiusY;
  // Distance to the edge, measured with the shorter radius: exact along that axis and approximate
  // elsewhere. It is negative outside.
  const double inside = (1 - std::sqrt(x * x + y * y)) * std::min(e.radiusX, e.radiusY);
  // A pixel centred on the edge is half covered. Half a footprint further in it counts as fully
  // covered, and half a footprint out as not at all, which smooths the outline.
  return static_cast<float>(std::clamp(inside / footprint + 0.5, 0.0, 1.0));
}

Yuv trace(const Scene& scene, const Rays& rays, Point pixel, double footprint) {
  const Point slope = rays.slopeOf(pixel);
  Yuv colour = {0, 0, 0};
  float uncovered = 1;
  // Goes from the nearest layer, the last in the list, to the farthest. An object that covers 0.5
  // of the pixel leaves 0.5 for the wall, and a full cover ends the walk.
  for (auto layer = scene.rbegin(); layer != scene.rend() && uncovered > 0; ++layer) {
    const Vec3 point = rays.hit(slope, layer->depth);
    // Seen from the rig's origin, not from the camera: straight ahead of a camera at x = 10, a
    // wall at 3000 has the tangent 0.0033.
    const Point tangent = {point[0] / point[2], point[1] / point[2]};
    const float weight = uncovered * coverage(*layer, tangent, footprint);
    if (weight <= 0) continue;
    const Yuv seen = layer->surface->sample(static_cast<float>(tangent.x), static_cast<float>(tangent.y),
                                            static_cast<float>(footprint));
    colour = {colour.y + weight * seen.y, colour.u + weight * seen.u, colour.v + weight * seen.v};
    uncovered -= weight;
  }
  return colour;
}

// Fills `light` with the luma before the sensor's flaws, and the frame's chroma.
void expose(const Scene& scene, const Camera& camera, Plane<float> light, const Frame& frame) {
  const Rays rays(camera);
  // A step covers two luma rows and one chroma row, so bands never write to the same row.
  runBands({0, divideRoundingUp(camera.height, 2)}, [&](RowRange band) {
    for (int row = band.begin; row < band.end; ++row) {
      for (int column = 0; 2 * column < camera.width; ++column) {
        Yuv mean = {0, 0, 0};
        for (int corner = 0; corner < 4; ++corner) {
          // With an odd size the last block has no second neighbour, so the edge pixel is traced
          // again in its place.
          const int x = clampIndex(2 * column + corner % 2, camera.width);
          const int y = clampIndex(2 * row + corner / 2, camera.height);
          const Yuv colour = trace(scene, rays, {static_cast<double>(x), static_cast<double>(y)}, 1 / camera.focal);
          light.row(y)[x] = colour.y;
          mean.u += colour.u / 4;
          mean.v += colour.v / 4;
        }
        if (row < camera.height / 2) setChroma(frame, column, row, mean);
      }
    }
  });
}

std::vector<float> gaussianTaps(double sigma) {
  // A single tap of 1 lets the light through unblurred.
  if (sigma <= 0) return {1};
  const int radius = ceilTo(3 * sigma);
  std::vector<float> taps;
  float total = 0;
  for (int i = -radius; i <= radius; ++i) total += taps.emplace_back(std::exp(-i * i / (2 * sigma * sigma)));
  // The taps must add up to 1, or the blur would change the brightness. Sigma 1 gives a radius of
  // 3 and seven taps.
  for (float& tap : taps) tap /= total;
  return taps;
}

// Close to a standard normal: the sum of four uniform bytes.
float normalNoise(std::mt19937& random) {
  constexpr float kMean = 510;
  constexpr float kDeviation = 147.8f;
  const auto bits = static_cast<uint32_t>(random());
  // The sum runs from 0 to 1020, so the noise never exceeds about 3.45 deviations.
  const uint32_t sum = (bits & 255) + (bits >> 8 & 255) + (bits >> 16 & 255) + (bits >> 24);
  return (static_cast<float>(sum) - kMean) / kDeviation;
}

// Blur, gain and noise, from light to luma bytes.
void readOut(Plane<const float> light, const Camera& camera, uint32_t noiseSeed, Plane<uint8_t> luma) {
  const std::vector<float> taps = gaussianTaps(camera.blurSigma);
  const int tapCount = static_cast<int>(taps.size());
  const int radius = tapCount / 2;
  runBands(luma.rows(), [&](RowRange band) {
    // Each band has its own generator, seeded by its first row, so the order in which bands run
    // cannot change the noise. Where the bands begin does.
    std::mt19937 random(noiseSeed * 65537 + static_cast<uint32_t>(band.begin));
    std::vector<float> padded(luma.width + 2 * radius);
    float* line = padded.data() + radius;
    for (int y = band.begin; y < band.end; ++y) {
      std::fill(padded.begin(), padded.end(), 0.0f);
      // The blur is separable: this loop gathers the column sums of a row, and the inner product
      // below then blurs along it.
      for (int k = 0; k < tapCount; ++k) {
        const float* source = light.row(clampIndex(y + k - radius, light.height));
        for (int x = 0; x < luma.width; ++x) line[x] += taps[k] * source[x];
      }
      // Repeats the edge values on both sides; zeros there would darken the borders.
      std::fill_n(padded.data(), radius, line[0]);
      std::fill_n(line + luma.width, radius, line[luma.width - 1]);
      for (int x = 0; x < luma.width; ++x) {
        const float blurred = std::inner_product(taps.begin(), taps.end(), padded.data() + x, 0.0f);
        // Added after the gain, so its strength stays in delivered luma levels.
        const double noise = camera.noiseSigma > 0 ? camera.noiseSigma * normalNoise(random) : 0;
        luma.row(y)[x] = roundTo<uint8_t>(blurred * camera.gain + noise);
      }
    }
  });
}

}  // namespace

Vec3 rotate(const Vec3& rotation, const Vec3& v) {
  const double angle = std::hypot(rotation[0], rotation[1], rotation[2]);
  // Without a turn there is no axis, and the division below would be by 0.
  if (angle == 0) return v;
  const Vec3 axis = {rotation[0] / angle, rotation[1] / angle, rotation[2] / angle};
  const double along = (axis[0] * v[0] + axis[1] * v[1] + axis[2] * v[2]) * (1 - std::cos(angle));
  Vec3 turned;
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3;
    const int k = (i + 2) % 3;
    // Rodrigues' formula; j and k follow i in a cycle to form the cross product. A turn of pi / 2
    // about z takes (1, 0, 0) to (0, 1, 0).
    turned[i] = v[i] * std::cos(angle) + (axis[j] * v[k] - axis[k] * v[j]) * std::sin(angle) + axis[i] * along;
  }
  return turned;
}

Camera::Camera(int columns, int rows, double focalPixels)
    : width(columns), height(rows), focal(focalPixels), centre{columns / 2.0, rows / 2.0} {}

Camera Camera::zoomed(double zoom) const {
  Camera result = *this;
  result.focal *= zoom;
  // An off-centre principal point moves outwards with the zoom: 650 in a width of 1280 becomes 660
  // at zoom 2. The radial terms stay, as they apply to tangents and not to pixels.
  result.centre = {width / 2.0 + (centre.x - width / 2.0) * zoom, height / 2.0 + (centre.y - height / 2.0) * zoom};
  return result;
}

// Lens distortion and pose stay, so its pixels line up with those of the flawed camera.
Camera Camera::flawless() const {
  Camera result = *this;
  result.gain = 1;
  result.blurSigma = result.noiseSigma = 0;
  return result;
}

// The point must lie in front of the camera: a local z of 0 divides by zero, and a negative one
// gives a mirrored position.
Point Camera::project(const Vec3& point) const {
  const Vec3 local = rotate({-rotation[0], -rotation[1], -rotation[2]},
                            {point[0] - position[0], point[1] - position[1], point[2] - position[2]});
  const Point ideal = {local[0] / local[2], local[1] / local[2]};
  const double scale = focal * radialFactor(*this, ideal);
  return {centre.x + scale * ideal.x, centre.y + scale * ideal.y};
}

Vec3 Camera::pointAt(Point pixel, double depth) const {
  const Rays rays(*this);
  return rays.hit(rays.slopeOf(pixel), depth);
}

double Camera::fieldOfView() const { return 2 * std::atan(width / (2 * focal)) * 180 / std::numbers::pi; }

Frame capture(const Scene& scene, const Camera& camera, uint32_t noiseSeed) {
  Frame frame(camera.width, camera.height, camera.format, camera.rowPadding);
  std::vector<float> storage(static_cast<size_t>(camera.width) * camera.height);
  const Plane<float> light(storage.data(), camera.width, camera.height);
  expose(scene, camera, light, frame);
  readOut(light, camera, noiseSeed, frame.luma());
  return frame;
}

}  // namespace zelvorin::sim
