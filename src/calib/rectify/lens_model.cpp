/*
 * Takes points through the lens in both directions. Projection leads from a point in space to
 * depth 1, then through distortion, skew and intrinsics to a pixel. The way back is found by
 * iteration, from the same radial factor and tangential shift.
 */
#include "calib/rectify/lens_model.h"

#include "calib/math/rodrigues.h"

namespace zelvorin::calib {
namespace {

constexpr int kUndistortIterations = 20;

// At (1, 2) the squared radius is 5, so `mixed` is 4, `alongX` 5 + 2 = 7 and `alongY` 5 + 8 = 13.
Point2f tangentialShift(const Distortion& lens, float x, float y) {
  const float r2 = x * x + y * y;
  const auto mixed = static_cast<float>(2.0 * x * y);
  const auto alongX = static_cast<float>(r2 + 2.0 * x * x);
  const auto alongY = static_cast<float>(r2 + 2.0 * y * y);
  return {lens.p1 * mixed + lens.p2 * alongX, lens.p1 * alongY + lens.p2 * mixed};
}

Vec3f transformPoint(const Mat3f& rotation, const Vec3f& translation, const Vec3f& point) {
  const Vec3f turned = mat3fMulVec(rotation, point);
  return {turned[0] + translation[0], turned[1] + translation[1], turned[2] + translation[2]};
}

}  // namespace

// The factor scales the offset from (cx, cy), so a pixel at that centre stays where it is.
Point2f distortPoint(const Distortion& lens, const Intrinsics& camera, Point2f pixel) {
  const float x = (pixel.x - camera.cx) / camera.fx;
  const float y = (pixel.y - camera.cy) / camera.fy;
  const float factor = lens.radialFactor(x, y);
  return {camera.cx + camera.fx * x * factor, camera.cy + camera.fy * y * factor};
}

Vec3f undistortPixel(const Distortion& lens, const Intrinsics& camera, float skew, Point2f pixel) {
  const float seenY = (pixel.y - camera.cy) / camera.fy;
  // The skew comes off first, because the distortion acts on coordinates without it.
  const float seenX = (pixel.x - camera.cx) / camera.fx - skew * seenY;
  float x = seenX, y = seenY;
  // Solves seen = point * factor + shift for the point, taking factor and shift at the previous
  // guess; both are computed before x or y changes. With k1 = 0.1 alone, a seen point (1, 0) gives
  // 1 / 1.1 = 0.909, then 1 / 1.083 = 0.924, and settles near 0.922.
  for (int i = 0; i < kUndistortIterations; ++i) {
    const float factor = lens.radialFactor(x, y);
    const Point2f shift = tangentialShift(lens, x, y);
    x = (seenX - shift.x) / factor;
    y = (seenY - shift.y) / factor;
  }
  return {x + skew * y, y, 1};
}

Status transformPoints3f(std::span<const Vec3f> points, const Vec3f& rotation, const Vec3f& translation,
                         Buffer<Vec3f>& out) {
  const Mat3f matrix = rodriguesToMatrix(rotation);
  // A failed append ends the loop; nothing here takes back the points appended before it.
  for (const Vec3f& point : points) RETURN_IF_FAILED(out.append(transformPoint(matrix, translation, point)));
  return Status::kOk;
}

void projectPoints3f(std::span<const Vec3f> points, const ProjectionCamera& camera, std::span<Point2f> pixels) {
  // The size of `pixels` sets the count, and surplus points are ignored.
  assert(pixels.size() <= points.size());
  const Mat3f rotation = rodriguesToMatrix(camera.rotation);
  const Distortion lens = camera.lens.reordered();
  const Intrinsics& k = camera.intrinsics;
  for (size_t i = 0; i < pixels.size(); ++i) {
    const Vec3f point = transformPoint(rotation, camera.translation, points[i]);
    const float inverseDepth = 1 / point[2];
    const float x = point[0] * inverseDepth, y = point[1] * inverseDepth;
    const float factor = lens.radialFactor(x, y);
    const Point2f shift = tangentialShift(lens, x, y);
    const float seenX = x * factor + shift.x, seenY = y * factor + shift.y;
    pixels[i] = {k.cx + k.fx * (seenX + camera.skew * seenY), k.cy + k.fy * seenY};
  }
}

}  // namespace zelvorin::calib
