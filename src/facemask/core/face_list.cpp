/*
 * Copies, scales, cleans up and frees the lists of faces that the segmentation works on. A copy
 * owns an array for each field and a further one for each face's landmarks, and it is built so
 * that freeFaceList can release it at whatever step the copying failed. Scaling works in place on
 * such a copy. normaliseFaceList also changes its list in place, and derives a face's roll from
 * the line between its eyes. The helper pointsOf gives one view of a face's landmarks, empty when
 * the list, the points or the count are missing.
 */
#include "facemask/core/face_list.h"

#include <algorithm>
#include <numbers>
#include <span>

#include "facemask/core/mask_math.h"
#include "runtime/numeric.h"

namespace zelvorin::facemask {
namespace {

// Fills `copy` with a new array: the values of `source`, or empty values without one.
template <typename T>
MaskStatus duplicate(MemHandle mem, const std::type_identity_t<T>* source, int64_t count, T*& copy) {
  // T is deduced from `copy` alone, which lets callers pass a plain nullptr as the source. A
  // failed allocation leaves `copy` null, so the record can still be freed.
  copy = static_cast<T*>(allocateBlock(mem, count, sizeof(T)));
  if (copy == nullptr) return MaskStatus::kOutOfMemory;
  for (int64_t i = 0; i < count; ++i) copy[i] = source != nullptr ? source[i] : T{};
  return MaskStatus::kOk;
}

std::span<Point> pointsOf(const MaskFaceList& list, int64_t face) {
  if (list.landmarks == nullptr) return {};
  const LandmarkList& landmarks = list.landmarks[face];
  if (landmarks.points == nullptr || landmarks.count < 1) return {};
  return {landmarks.points, static_cast<size_t>(landmarks.count)};
}

int64_t rollOfEyes(Point first, Point second) {
  // Image rows count downwards, so the vertical difference is taken the other way round to make
  // the angle counter-clockwise.
  const int rightwards = second.x - first.x;
  const int upwards = first.y - second.y;
  // Avoids a division by zero. Two eyes at the same point also end here and give 270.
  if (rightwards == 0) return upwards > 0 ? 90 : 270;
  if (upwards == 0) return rightwards > 0 ? 0 : 180;

  const float angle = maskAtan(static_cast<float>(upwards) / static_cast<float>(rightwards));
  const int degrees = truncateTo(double{angle * 180.0f} / std::numbers::pi);
  // The arctangent covers only the right half-plane. With the second eye 10 to the left and 10
  // above, it gives about -45, which becomes about 135; 10 to the right and 10 below becomes about
  // 315. A tiny negative angle truncates to 0 and comes out as 360.
  if (rightwards < 0) return degrees + 180;
  return upwards < 0 ? degrees + 360 : degrees;
}

int64_t rollOfLandmarks(std::span<const Point> points) {
  switch (points.size()) {
    case 4: return rollOfEyes(points[0], points[1]);
    case 16:
      return rollOfEyes(midpoint(points[kFirstEyeOuter], points[kFirstEyeInner]),
                        midpoint(points[kSecondEyeInner], points[kSecondEyeOuter]));
    case 95: return rollOfEyes(midpoint(points[39], points[45]), midpoint(points[51], points[57]));
    default: return 270;
  }
}

}  // namespace

MaskStatus copyFaceList(MemHandle mem, const MaskFaceList* source, MaskFaceList* destination) {
  if (source == nullptr || destination == nullptr) return MaskStatus::kNullArgument;
  if (source == destination) return MaskStatus::kOk;
  *destination = {};
  if (source->count < 1) return MaskStatus::kNoFaces;
  if (source->rects == nullptr) return MaskStatus::kNoRectangles;

  // The count is set before the arrays, because freeFaceList needs it to find the landmarks of a
  // partial copy.
  destination->count = source->count;
  RETURN_IF_FAILED(duplicate(mem, source->rects, source->count, destination->rects));
  RETURN_IF_FAILED(duplicate(mem, source->rolls, source->count, destination->rolls));
  if (source->landmarks == nullptr) return MaskStatus::kOk;

  // Every entry starts out empty, so after a later failure freeFaceList meets null pointers and
  // not stray ones for the faces not yet reached.
  RETURN_IF_FAILED(duplicate(mem, nullptr, source->count, destination->landmarks));
  for (int64_t face = 0; face < source->count; ++face) {
    if (pointsOf(*source, face).empty()) continue;
    const LandmarkList& original = source->landmarks[face];
    RETURN_IF_FAILED(duplicate(mem, original.points, original.count, destination->landmarks[face].points));
    destination->landmarks[face].count = original.count;
  }
  return MaskStatus::kOk;
}

MaskStatus copyFaceListScaled(MemHandle mem, const MaskFaceList* source, MaskFaceList* destination, float scaleX,
                              float scaleY) {
  if (source == nullptr || destination == nullptr) return MaskStatus::kNullArgument;
  // Written as a negation so that a NaN is refused too.
  if (!(scaleX > 0 && scaleY > 0)) return MaskStatus::kBadValue;
  RETURN_IF_FAILED(copyFaceList(mem, source, destination));

  // The truncated factor makes results slightly small: a scale of 3 gives 341, and 300 becomes 99.
  // Above a scale of 1024 the factor is 0 and every coordinate collapses to 0.
  const int64_t factorX = truncateTo(1024 / scaleX);
  const int64_t factorY = truncateTo(1024 / scaleY);
  const auto scale = [&](int32_t& x, int32_t& y) {
    x = saturate<int32_t>((x * factorX) >> 10);
    y = saturate<int32_t>((y * factorY) >> 10);
  };
  for (int64_t face = 0; face < destination->count; ++face) {
    ImageRect& rect = destination->rects[face];
    scale(rect.left, rect.top);
    scale(rect.right, rect.bottom);
    for (Point& point : pointsOf(*destination, face)) scale(point.x, point.y);
  }
  return MaskStatus::kOk;
}

void freeFaceList(MemHandle mem, MaskFaceList* list) {
  if (list == nullptr) return;
  // The points go first, as they can be reached only through the landmark array. The arrays'
  // pointers are then cleared, so a second call does not free them again.
  for (int64_t face = 0; list->landmarks != nullptr && face < list->count; ++face) {
    freeBlock(mem, list->landmarks[face].points);
  }
  freeBlock(mem, std::exchange(list->landmarks, nullptr));
  freeBlock(mem, std::exchange(list->rolls, nullptr));
  freeBlock(mem, std::exchange(list->rects, nullptr));
}

MaskStatus normaliseFaceList(MaskFaceList* list, int width, int height) {
  if (list == nullptr || (list->rects == nullptr && list->count > 0)) return MaskStatus::kNullArgument;
  for (int64_t face = 0; face < list->count; ++face) {
    list->rects[face] = clampToPixels(list->rects[face], width, height);
    const std::span<Point> points = pointsOf(*list, face);
    // The points are moved before the roll is computed, so the roll belongs to the clamped
    // landmarks. It replaces whatever roll the caller gave.
    for (Point& point : points) point = clampToPixels(point, width, height);
    if (list->rolls == nullptr) continue;
    list->rolls[face] = points.empty() ? reduceDegrees(list->rolls[face]) : rollOfLandmarks(points);
  }
  return MaskStatus::kOk;
}

MaskStatus scaleRectInto(const ImageRect* rect, ImageRect* scaled, int width, int height, int offsetX, int offsetY,
                         float scale) {
  if (rect == nullptr || scaled == nullptr || !(scale > 0)) return MaskStatus::kNullArgument;
  // The 64-bit value keeps the subtraction from overflowing. With an offset of 10 and a scale of
  // 2, a left edge of 110 maps to 50.
  const auto map = [scale](int64_t value, int offset) {
    return truncateTo(static_cast<float>(value - offset) / scale);
  };
  *scaled = clampToImage(
      {map(rect->left, offsetX), map(rect->top, offsetY), map(rect->right, offsetX), map(rect->bottom, offsetY)}, width,
      height);
  return MaskStatus::kOk;
}

}  // namespace zelvorin::facemask
