/*
 * Writes the calibration of two simulated cameras into a fixed byte layout. The blob starts as
 * zeros, and each group of values is stored as floats at its own offset. The narrower camera's
 * pose is expressed in the wider camera's frame, so only their relative placement matters, not
 * where the pair stands in the rig.
 */
#include "sim/rig/calibration_blob.h"

#include <cmath>
#include <initializer_list>

#include "runtime/numeric.h"

namespace zelvorin::sim {
namespace {

// Byte offsets. Every field is a little-endian float, and the narrower camera comes first.
constexpr int kVersionAt = 8;
constexpr int kWordsPerPairAt = 24;
constexpr int kCameraTableIdAt = 36;
constexpr int kCameraTableEntryBytes = 12;
constexpr int kPairIdsAt = 60;
constexpr int kIntrinsicsAt = 76;
constexpr int kImageSizeAt = 116;
// The narrower camera's values start at 76 and the wider one's at 124. The wider image size then
// ends at byte 172, just where the rotation begins.
constexpr int kCameraBytes = 48;
constexpr int kRotationAt = 172;
constexpr int kTranslationAt = 196;
constexpr int kRadialAt = 228;
constexpr int kRadialBytes = 24;

// The pair names its cameras by these, and the camera table must list both.
constexpr double kNarrowerId = 1;
constexpr double kWiderId = 2;

// Nothing checks the range: offset plus four bytes per value must stay within the blob.
void put(CalibrationBlob& blob, int offset, std::initializer_list<double> values) {
  for (const double value : values) {
    storeUnaligned(&blob[offset], static_cast<float>(value));
    offset += sizeof(float);
  }
}

// Negating a rotation vector undoes its turn, which leads from the rig's frame back to the
// camera's.
Vec3 intoFrameOf(const Camera& camera, const Vec3& v) {
  return rotate({-camera.rotation[0], -camera.rotation[1], -camera.rotation[2]}, v);
}

// The rotation vector from the narrower camera's frame to the wider one's; they differ by less than a right angle.
Vec3 relativeRotation(const Camera& wider, const Camera& narrower) {
  const auto column = [&](const Vec3& axis) { return intoFrameOf(wider, rotate(narrower.rotation, axis)); };
  const Vec3 x = column({1, 0, 0});
  const Vec3 y = column({0, 1, 0});
  const Vec3 z = column({0, 0, 1});
  // The three columns form a rotation matrix, whose antisymmetric part is the axis times the sine
  // of the angle. A turn of 0.1 about x gives 0.0998 here, and the arcsine brings it back to 0.1.
  // Beyond a right angle the arcsine would return the wrong angle.
  const Vec3 axisTimesSine = {(y[2] - z[1]) / 2, (z[0] - x[2]) / 2, (x[1] - y[0]) / 2};
  const double sine = std::hypot(axisTimesSine[0], axisTimesSine[1], axisTimesSine[2]);
  // Parallel cameras have a sine of 0; the scale of 1 avoids dividing by it and keeps the zero
  // vector.
  const double scale = sine > 0 ? std::asin(sine) / sine : 1;
  return {axisTimesSine[0] * scale, axisTimesSine[1] * scale, axisTimesSine[2] * scale};
}

}  // namespace

CalibrationBlob calibrate(const Camera& wider, const Camera& narrower) {
  CalibrationBlob blob = {};
  put(blob, kVersionAt, {12000});
  put(blob, kWordsPerPairAt, {64});
  put(blob, kCameraTableIdAt, {kNarrowerId});
  put(blob, kCameraTableIdAt + kCameraTableEntryBytes, {kWiderId});
  put(blob, kPairIdsAt, {kNarrowerId, kWiderId});

  for (int i = 0; i < 2; ++i) {
    const Camera& camera = i == 0 ? narrower : wider;
    put(blob, kIntrinsicsAt + i * kCameraBytes, {camera.focal, camera.focal, camera.centre.x, camera.centre.y});
    put(blob, kImageSizeAt + i * kCameraBytes, {static_cast<double>(camera.width), static_cast<double>(camera.height)});
    put(blob, kRadialAt + i * kRadialBytes, {camera.k1, camera.k2});
  }

  const Vec3 rotation = relativeRotation(wider, narrower);
  // Without rotation, a wide camera at x = 0 and a tele at x = 10 give (10, 0, 0).
  const Vec3 translation =
      intoFrameOf(wider, {narrower.position[0] - wider.position[0], narrower.position[1] - wider.position[1],
                          narrower.position[2] - wider.position[2]});
  put(blob, kRotationAt, {rotation[0], rotation[1], rotation[2]});
  put(blob, kTranslationAt, {translation[0], translation[1], translation[2]});
  return blob;
}

}  // namespace zelvorin::sim
