// The FAST segment test: a pixel is a corner when more than half of a circle around it, in one run, is brighter or
// darker than it by more than a threshold.
#pragma once

#include <array>
#include <cstdint>

#include "qel/alloc.h"
#include "qel/mat.h"

namespace zelvorin::qel {

struct FastDetector {
  enum Type : int { kCircle8 = 0, kCircle12 = 1, kCircle16 = 2 };
  // The bits of a table entry.
  static constexpr uint8_t kDarker = 1;
  static constexpr uint8_t kBrighter = 2;

  Type type = kCircle16;
  int threshold = 0;
  bool nonmax = true;                         // keep only corners that outscore their eight neighbours
  std::array<ptrdiff_t, 25> pixel{};          // byte offsets of the circle, which repeats so that runs can wrap
  std::array<uint8_t, 511> thresholdTable{};  // by circle pixel - centre + 255
};

struct FastKeyPoint {
  int x = 0;
  int y = 0;
  int score = 0;  // the largest threshold at which it is still a corner; 0 without suppression

  bool operator==(const FastKeyPoint&) const = default;
};

// Clamps the threshold to 0..255 and fills the two tables for images with `step` bytes from row to row.
void makeOffsets(FastDetector& detector, int step);

// Replaces `keypoints` by the corners of a k8U image, row by row. Whatever the circle, the outer three rows and
// columns hold none.
void detectFastCorners(const FastDetector& detector, const Mat& image, Vector<FastKeyPoint>& keypoints);

}  // namespace zelvorin::qel
