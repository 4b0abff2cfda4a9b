/*
 * Turns the calibration of a camera pair into rotations, projections and pixel maps that align
 * both views. The relative rotation is split evenly between the cameras, and a common rotation
 * then lays the baseline along x or y. stereoRectify only estimates a view size, while
 * stereoRectifyWithMaps fills in both views for a mode and createRectifyMapPair builds the maps
 * from them. The result record keeps the narrower camera's share, from which createUndistortMap
 * can later build a map without the calibration.
 */
#include "calib/rectify/calibrated.h"

#include <algorithm>
#include <cmath>

#include "calib/math/rodrigues.h"
#include "runtime/numeric.h"

namespace zelvorin::calib {
namespace {

constexpr double kNegligibleTranslation = 0.05;
// The view is this much larger than the span of the image's corners, and a multiple of 8.
constexpr double kViewMargin = 1.03;
// Clearing the three low bits rounds a positive side down to a multiple of 8.
constexpr int32_t kViewSideMask = ~7;
// Slightly below pi, on purpose.
constexpr double kHalfTurn = 3.141592647;

template <typename T>
using Corners = std::array<T, 4>;  // clockwise from the top left

void cleanTranslation(RectifyParams& params) {
  for (float& component : params.translation) {
    // A translation of (-60, 0.03, 0.2) becomes (-60, 0, 0.2). The comparison is in double, where
    // the float 0.05f lies just above the limit and is kept.
    if (std::abs(static_cast<double>(component)) <= kNegligibleTranslation) component = 0;
  }
}

Size calibratedSize(const CameraParams& camera) {
  // Each size field packs a side of the image together with a tangential lens coefficient, which
  // distortionOf takes from the same fields.
  return {splitSizeField(camera.widthField).size, splitSizeField(camera.heightField).size};
}

Distortion distortionOf(const CameraParams& camera, const std::array<float, 3>& odd) {
  const float p1 = splitSizeField(camera.widthField).tangential;
  const float p2 = splitSizeField(camera.heightField).tangential;
  return {camera.k1, camera.k2, p1, p2, camera.k3, odd};
}

void cropToCurrentSize(CameraParams& camera, Size current) {
  const Size calibrated = calibratedSize(camera);
  // The current image is taken as the centre of the calibrated one: going from 1280 to 1200
  // columns moves cx by -40.
  camera.intrinsics.cx -= static_cast<float>((static_cast<double>(calibrated.width) - current.width) * 0.5);
  camera.intrinsics.cy -= static_cast<float>((static_cast<double>(calibrated.height) - current.height) * 0.5);
}

struct RectifyingRotations {
  Mat3f narrower;
  Mat3f wider;
  bool vertical;
};

// The shortest rotation that lays `baseline` on `axis`.
Mat3f rotationOnto(const Vec3f& baseline, const Vec3f& axis) {
  const Vec3f normal = cross3f(baseline, axis);
  // A baseline already along the axis, or of length zero, has no normal to turn about; returning
  // here also avoids dividing by zero below.
  if (length3(normal) == 0) return mat3fIdentity();
  const float angle = std::acos(dot3(axis, baseline) / length3(baseline));
  return rodriguesToMatrix(scaleAdd3f(normalize3f(normal), angle));
}

// Each camera turns half of the way towards the other; then both turn until the baseline lies on the nearer axis.
RectifyingRotations rectifyingRotations(const RectifyParams& params) {
  // The vector is halved and reversed, so this matrix is the wider camera's half and its transpose
  // the narrower one's. For a relative turn of 2 degrees they turn by -1 and +1.
  const Mat3f halfWay = rodriguesToMatrix(scaleAdd3f(params.rotation, -0.5f));
  const Vec3f baseline = mat3fMulVec(halfWay, params.translation);
  // A tie, a zero baseline included, counts as vertical.
  const bool vertical = !(std::abs(baseline[0]) > std::abs(baseline[1]));
  const int component = vertical ? 1 : 0;
  Vec3f axis{};
  // The axis points the same way as the baseline, which keeps the levelling turn small and never
  // flips the views by a half turn.
  axis[component] = baseline[component] < 0 ? -1.0f : 1.0f;
  const Mat3f levelling = rotationOnto(baseline, axis);
  return {mat3fMul(levelling, mat3fTranspose(halfWay)), mat3fMul(levelling, halfWay), vertical};
}

Corners<Vec3f> narrowerCornerRays(const RectifyParams& params, Size size) {
  const Distortion lens = distortionOf(params.narrower, params.narrowerOdd);
  const auto ray = [&](float x, float y) {
    return undistortPixel(lens, params.narrower.intrinsics, params.narrower.skew, {x, y});
  };
  // The corners are pixel centres, so the last one is at the size less 1.
  const auto right = static_cast<float>(size.width - 1.0), bottom = static_cast<float>(size.height - 1.0);
  return {ray(0, 0), ray(right, 0), ray(right, bottom), ray(0, bottom)};
}

// Relative to the axis of the view.
Corners<Point2f> rectifiedCorners(const RectifyParams& params, Size size, const Mat3f& rotation) {
  // The focal lengths stay in full-image pixels and the principal point is zero, so callers have
  // to add their own centre and any scale.
  const Intrinsics& k = params.narrower.intrinsics;
  Corners<Point2f> corners;
  projectPoints3f(narrowerCornerRays(params, size),
                  {.rotation = matrixToRodrigues(rotation), .intrinsics = {k.fx, k.fy, 0, 0}}, corners);
  return corners;
}

float centreOf(int length) { return static_cast<float>((length - 1.0) * 0.5); }

Point2f principalPointCentringCorners(const RectifyParams& params, Size size, const Mat3f& rotation) {
  const Corners<Point2f> q = rectifiedCorners(params, size, rotation);
  // Moves the mean of the four corners to the image centre. If the mean is at x = 5 in a 640-wide
  // image, the result is 319.5 - 5 = 314.5.
  return {centreOf(size.width) - (q[0].x + q[1].x + q[2].x + q[3].x) * 0.25f,
          centreOf(size.height) - (q[0].y + q[1].y + q[2].y + q[3].y) * 0.25f};
}

// Gives both views the camera `k`, the wider one's centred in its own work image.
void shareProjection(Intrinsics k, const PairSizes& sizes, RectifiedViews& views) {
  views.narrower.projection = projectionOf(k);
  // Work widths of 800 and 640 shift cx by 80. The division is between integers, so an odd
  // difference loses its half pixel.
  k.cx += static_cast<float>((sizes.widerWork.width - sizes.narrowerWork.width) / 2);
  k.cy += static_cast<float>((sizes.widerWork.height - sizes.narrowerWork.height) / 2);
  views.wider.projection = projectionOf(k);
}

void setRotations(const RectifyParams& params, ViewMode mode, RectifiedViews& views, RectifyResult& result) {
  if (mode == ViewMode::kUnrectified) {
    views.narrower.rotation = mat3fIdentity();
    // The wider view undoes the whole relative rotation and so takes the orientation of the
    // narrower camera, which stays as it is. The baseline direction and the roll in the result are
    // not set in this mode.
    views.wider.rotation = rodriguesToMatrix(scaleAdd3f(params.rotation, -1));
  } else {
    const RectifyingRotations rotations = rectifyingRotations(params);
    views.narrower.rotation = rotations.narrower;
    views.wider.rotation = rotations.wider;
    result.verticalBaseline = rotations.vertical;
    result.widerRollDegrees = static_cast<float>(matrixToRodrigues(rotations.wider)[2] * 180 / kHalfTurn);
  }
  result.rotation = views.narrower.rotation;
}

void setProjections(const RectifyParams& params, const PairSizes& sizes, ViewMode mode, RectifiedViews& views,
                    RectifyResult& result) {
  const int workWidth = sizes.narrowerWork.width, width = sizes.narrower.width;
  // The ratio of the widths scales both directions, so the work image is taken to have the
  // proportions of the full one. With 640 of 1280 columns, fx, fy, cx and cy are all halved.
  const float scale = workWidth == width ? 1 : static_cast<float>(workWidth) / static_cast<float>(width);
  const Intrinsics& full = params.narrower.intrinsics;
  const Intrinsics work{scale * full.fx, scale * full.fy, scale * full.cx, scale * full.cy};
  if (mode == ViewMode::kUnrectified) {
    shareProjection(work, sizes, views);
  } else if (mode == ViewMode::kCentredOnCorners) {
    // The corners are computed at full size, so the centre found from them is scaled to the work
    // image afterwards.
    const Point2f centre = principalPointCentringCorners(params, sizes.narrower, views.narrower.rotation);
    shareProjection({work.fx, work.fy, scale * centre.x, scale * centre.y}, sizes, views);
  } else if (mode == ViewMode::kCentredOnAxis) {
    // Both views share one matrix here, with the optical axis in the middle of the rectified
    // image, whatever the work height is.
    views.narrower.projection = views.wider.projection =
        projectionOf({work.fx, work.fy, centreOf(sizes.rectified.width), centreOf(sizes.rectified.height)});
  }
  // The rectified intrinsics are read back from the narrower view's matrix, so they match
  // whichever mode has filled it.
  const Projection& p = views.narrower.projection;
  result.work = work;
  result.rectified = {p[0], p[5], p[2], p[6]};
  result.workSkew = result.rectifiedSkew = 0;
  result.workSize = sizes.narrowerWork;
}

}  // namespace

Size stereoRectify(const RectifyParams& params, Size work) {
  RectifyParams cleaned = params;
  cleanTranslation(cleaned);
  // The corners are the work image's while the intrinsics are the full image's, so the span is that of the image's top
  // left part. It comes close to the work size all the same, and every size downstream is tuned to it.
  const Corners<Point2f> q = rectifiedCorners(cleaned, work, rectifyingRotations(cleaned).narrower);
  // Each span is the larger of those along the image's two diagonals, so a tilted outline is not
  // measured too short.
  const float spanX = std::max(q[2].x - q[0].x, q[1].x - q[3].x);
  const float spanY = std::max(q[2].y - q[0].y, q[3].y - q[1].y);
  // A span of 625 grows to 643.75 and ends as 640.
  return {truncateTo(spanX * kViewMargin) & kViewSideMask, truncateTo(spanY * kViewMargin) & kViewSideMask};
}

// Sends the narrower camera's corners into the wider camera's pixels. The translation plays no
// part, so the points hold for a very distant scene, and the wider lens's distortion is not
// applied. The caller's record is changed all the same: its small translation components become
// zero.
std::array<Point2f, 4> stereoRectifyRecord(RectifyParams& params) {
  cleanTranslation(params);
  const Corners<Vec3f> rays = narrowerCornerRays(params, calibratedSize(params.narrower));
  const Intrinsics& k = params.wider.intrinsics;
  const Mat3f rayToPixel = mat3fMul({k.fx, 0, k.cx, 0, k.fy, k.cy, 0, 0, 1}, rodriguesToMatrix(params.rotation));
  Corners<Point2f> corners;
  std::transform(rays.begin(), rays.end(), corners.begin(), [&](const Vec3f& ray) {
    const Vec3f q = mat3fMulVec(rayToPixel, ray);
    return Point2f{q[0] / q[2], q[1] / q[2]};
  });
  return corners;
}

RectifiedViews stereoRectifyWithMaps(RectifyParams& params, const PairSizes& sizes, ViewMode mode,
                                     RectifyResult& result) {
  // A calibrated width of zero means that no size was recorded, and the principal points stay as
  // they are. The crop changes the caller's record, so a second call with the same record would
  // shift them again.
  if (calibratedSize(params.narrower).width != 0) {
    cropToCurrentSize(params.narrower, sizes.narrower);
    cropToCurrentSize(params.wider, sizes.wider);
  }
  cleanTranslation(params);

  // The views copy the intrinsics, so this has to follow the crop.
  RectifiedViews views{{params.narrower.intrinsics, distortionOf(params.narrower, params.narrowerOdd)},
                       {params.wider.intrinsics, distortionOf(params.wider, params.widerOdd)}};
  setRotations(params, mode, views, result);
  setProjections(params, sizes, mode, views, result);
  const Distortion& lens = views.narrower.lens;
  // The result lists k3 before p1 and p2, unlike Distortion, so the values are passed by name;
  // createUndistortMap calls reordered() before it builds a map.
  result.lens = {lens.k1, lens.k2, lens.k3, lens.p1, lens.p2, lens.odd};
  return views;
}

RectifyResult createRectifyMapPair(const RectifyParams& params, Size work, const CameraMaps& narrower,
                                   const CameraMaps& wider) {
  // The rectification below crops and cleans its record, so it gets a copy and the caller can use
  // the calibration again.
  RectifyParams cropped = params;
  RectifyResult result;
  const PairSizes sizes{narrower.imageSize, wider.imageSize, work, work, narrower.maps.size()};
  const RectifiedViews views = stereoRectifyWithMaps(cropped, sizes, ViewMode::kCentredOnAxis, result);
  buildRectifyMapThreaded(views.narrower, narrower.imageSize, narrower.maps, narrower.validity);
  buildRectifyMapThreaded(views.wider, wider.imageSize, wider.maps, wider.validity);
  return result;
}

void createUndistortMap(const RectifyResult& result, FloatMaps maps) {
  // The lens, rotation and intrinsics stored in the result are the narrower camera's, so the map
  // is for that camera, and the result must have been filled by a rectification first.
  buildMapThreaded({result.work, result.lens.reordered(), result.rotation, projectionOf(result.rectified)}, maps);
}

}  // namespace zelvorin::calib
