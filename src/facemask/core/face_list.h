// The faces that the caller hands in, and one face as the segmentation sees it.
//
// A face's rectangle is right - left wide. Its roll is its rotation in the image plane, in whole degrees from 0 to
// 360, counter-clockwise as seen: at 0 the chin points down, at 90 to the right.
#pragma once

#include <cstdint>

#include "facemask/core/owned_record.h"
#include "facemask/core/point.h"
#include "facemask/core/status.h"

namespace zelvorin::facemask {

// The library knows sets of 4, 16 and 95 points.
struct LandmarkList {
  Point* points = nullptr;
  int32_t count = 0;
};

struct MaskFaceList {
  ImageRect* rects = nullptr;
  int64_t* rolls = nullptr;           // null: all upright
  LandmarkList* landmarks = nullptr;  // may be null
  int64_t count = 0;
};

// A face in the pixels of its crop.
struct FaceCropInfo {
  ImageRect rect;
  int64_t roll = 0;
  int64_t landmarkCount = 0;
  const Point* points = nullptr;
};

// Roles in the 16-point set. Points 0 to 3 belong to the first eye, 4 to 7 to the second, 8 to 11 to the mouth.
enum Landmark16 {
  kFirstEyeOuter = 0,
  kFirstBrowInner = 2,
  kFirstEyeInner = 3,
  kSecondEyeInner = 4,
  kSecondEyeOuter = 7,
  kMouthFirstCorner = 8,
  kMouthUpperLip = 9,
  kMouthSecondCorner = 10,
  kMouthLowerLip = 11,
  kFirstCheek = 12,
  kSecondCheek = 13,
  kChin = 14,
  kNose = 15,
};

// The sets that outline a face.
enum class LandmarkSet { kNone = 0, kPoints16 = 1, kPoints95 = 2 };

constexpr LandmarkSet landmarkSetOf(const FaceCropInfo& face) {
  if (face.points == nullptr) return LandmarkSet::kNone;
  if (face.landmarkCount == 16) return LandmarkSet::kPoints16;
  return face.landmarkCount == 95 ? LandmarkSet::kPoints95 : LandmarkSet::kNone;
}

// Overwrites the destination with a deep copy, which always has rolls. It needs freeFaceList, also after a failure.
MaskStatus copyFaceList(MemHandle mem, const MaskFaceList* source, MaskFaceList* destination);
// The same with every coordinate divided by its scale, in 10-bit fixed point.
MaskStatus copyFaceListScaled(MemHandle mem, const MaskFaceList* source, MaskFaceList* destination, float scaleX,
                              float scaleY);
// Only for copies. A null list is ignored.
void freeFaceList(MemHandle mem, MaskFaceList* list);

using OwnedFaceList = OwnedRecord<MaskFaceList, freeFaceList>;

// Moves every corner and landmark onto a pixel of the image, and brings every roll into its range. A face with
// landmarks gets the roll of its eyes, or 270 when the set is unknown.
MaskStatus normaliseFaceList(MaskFaceList* list, int width, int height);

// Maps a rectangle into an image of the given size that starts at the offset and is smaller by `scale`, and clamps it.
// A scale that is not positive gives kNullArgument.
MaskStatus scaleRectInto(const ImageRect* rect, ImageRect* scaled, int width, int height, int offsetX, int offsetY,
                         float scale);

}  // namespace zelvorin::facemask
