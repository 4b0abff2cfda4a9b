// Windows that passed a cascade, and groups of them.
#pragma once

#include <cstdint>

#include "face/face_engine.h"
#include "face/image/face_image.h"
#include "face/memory/sequence.h"

namespace zelvorin::face {

struct RoiHit {
  static constexpr int32_t kUngrouped = 0;
  static constexpr int32_t kMerged = -1;

  int32_t score = 0;  // the mean stage margin, divided by 1024
  int32_t code = 0;   // see faceCode
  int32_t x = 0;      // of the top-left corner
  int32_t y = 0;
  int32_t size = 0;
  int32_t groupOrHeight = kUngrouped;  // verification keeps a group id here, the full-frame search the height
  int32_t count = 1;                   // of the windows merged into it

  int32_t height() const { return groupOrHeight; }
  int64_t area() const { return int64_t{size} * height(); }
  FaceRect rect() const { return {x, y, x + size - 1, y + height() - 1}; }
};

using HitList = SequenceOf<RoiHit>;

// True when the centres lie within a quarter of the larger size, which is below 1.5 times the smaller.
bool faceRectsSimilar(const RoiHit& a, const RoiHit& b);

// The most recent earlier hit that is similar to the newest one; null when there is none.
RoiHit* findSimilarToNewest(const HitList& hits);

// Marks both as merged and returns their average, with the earlier one's code and the better score.
RoiHit mergePair(RoiHit& earlier, RoiHit& newest);

}  // namespace zelvorin::face
