/*
 * Turns a face's landmarks into the 16-point set and derives shapes from it with integer vectors.
 * The shape methods index that set by its named positions, so 95 points have to go through
 * reduce95 first, by way of landmarks16Of or landmarks95To16.
 */
#include "facemask/segment/landmarks.h"

#include <algorithm>
#include <cmath>

#include "facemask/core/mask_math.h"

namespace zelvorin::facemask {
namespace {

constexpr int64_t kMouthDiscRadius = 128;
// The ellipse is this much wider than the cheeks, and reaches this much farther than the chin.
constexpr float kEllipseMargin = 1.2f;

// The order of the entries is what constants such as kChin index. The last entry is the midpoint
// of two points; the others are taken over unchanged.
Landmarks16 reduce95(const Point* p) {
  return {p[39], p[19], p[24], p[45], p[51], p[29], p[34], p[57],
          p[75], p[78], p[81], p[84], p[3],  p[15], p[9],  midpoint(p[67], p[70])};
}

// direction * numerator / denominator, truncated.
Point scaled(Point direction, int64_t numerator, int64_t denominator) {
  // Multiplies in 64 bits before dividing, so that short directions keep their precision.
  return {static_cast<int32_t>(direction.x * numerator / denominator),
          static_cast<int32_t>(direction.y * numerator / denominator)};
}

}  // namespace

// Any set other than the 95 points is read as 16 points, so the face must hold at least that many.
Landmarks16 landmarks16Of(const FaceCropInfo& face) {
  if (landmarkSetOf(face) == LandmarkSet::kPoints95) return reduce95(face.points);
  Landmarks16 points;
  std::copy_n(face.points, points.size(), points.begin());
  return points;
}

MaskStatus landmarks95To16(const Point* points95, Point* points16, int width, int height) {
  if (points95 == nullptr || points16 == nullptr) return MaskStatus::kNullArgument;
  // reduce95 has read all its input before the first point is written, so both pointers may name
  // the same array.
  for (const Point point : reduce95(points95)) *points16++ = clampToPixels(point, width, height);
  return MaskStatus::kOk;
}

Point eyesCentre(const Point* p) {
  return (p[kFirstEyeOuter] + p[kFirstEyeInner] + p[kSecondEyeInner] + p[kSecondEyeOuter]) / 4;
}

MaskStatus mouthDiscFromLandmarks(const Point* points16, Point* centre, int64_t* radius) {
  if (points16 == nullptr || centre == nullptr || radius == nullptr) return MaskStatus::kNullArgument;
  const Point* p = points16;
  const Point mouth = (p[kMouthFirstCorner] + p[kMouthUpperLip] + p[kMouthSecondCorner] + p[kMouthLowerLip]) / 4;
  // The added 1 in the next step avoids a division by zero when mouth and eyes coincide; the disc
  // is then centred on the mouth. For a distance of 40 straight down, the centre moves by 40 * 128
  // / 41, which is 124, so the mouth lies just inside the rim.
  const Point downwards = mouth - eyesCentre(p);
  *centre = mouth + scaled(downwards, kMouthDiscRadius, wholeLength(downwards) + 1);
  *radius = kMouthDiscRadius;
  return MaskStatus::kOk;
}

MaskStatus faceTriangleFromLandmarks(const Point* points16, Point* triangle) {
  if (points16 == nullptr || triangle == nullptr) return MaskStatus::kNullArgument;
  const Point* p = points16;
  const Point across = p[kSecondCheek] - p[kFirstCheek];
  const int64_t faceWidth = wholeLength(across);
  if (faceWidth == 0) return MaskStatus::kBadValue;

  // The bridge of the nose, moved sideways to halfway between the cheeks.
  const Point bridge = (p[kFirstEyeInner] + p[kSecondEyeInner] + p[kNose]) / 3;
  const Point offCentre = bridge - midpoint(p[kFirstCheek], p[kSecondCheek]);
  // The projection of the offset onto the cheek line. With cheeks at (0, 0) and (100, 0) and the
  // bridge at (60, -10), it is 10, and the centre becomes (50, -10): only the part along the line
  // is removed.
  const int64_t sideways = (int64_t{across.y} * offCentre.y + int64_t{across.x} * offCentre.x) / faceWidth;
  const Point centre = bridge + scaled(across, -sideways, faceWidth);

  const auto toSide = [](int from, int span, float half) {
    return truncateTo(std::fma(half, kEllipseMargin * static_cast<float>(span), static_cast<float>(from)));
  };
  const int64_t toChin = wholeLength(centre - p[kChin]);
  // Steps from the centre at right angles to the cheek line. The normal is (-across.y, across.x),
  // so it points down the image when the second cheek is to the right of the first; swapped cheeks
  // would turn it round.
  const auto beyondChin = [&](int from, int normal) {
    return truncateTo(static_cast<float>(from) +
                      static_cast<float>(normal * toChin) * kEllipseMargin / static_cast<float>(faceWidth));
  };
  // In the example above, with the chin at (50, 70), the three points are (110, -10), (50, 86) and
  // (-10, -10).
  triangle[0] = {toSide(centre.x, across.x, 0.5f), toSide(centre.y, across.y, 0.5f)};
  triangle[1] = {beyondChin(centre.x, -across.y), beyondChin(centre.y, across.x)};
  triangle[2] = {toSide(centre.x, across.x, -0.5f), toSide(centre.y, across.y, -0.5f)};
  return MaskStatus::kOk;
}

}  // namespace zelvorin::facemask
