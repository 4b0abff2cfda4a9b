// Planes of disparity levels: level v stands for v / step + minDisparity pixels of the scaled view, and 0 for a hole.
#pragma once

#include <cstdint>

#include "runtime/plane.h"
#include "runtime/status.h"

namespace zelvorin::fusion {

struct LevelCoding {
  int step = 0;
  int minDisparity = 0;
  bool vertical = false;  // the baseline, and so every disparity
};

// The largest step that fits the range into a byte.
constexpr int levelStep(int minDisparity, int maxDisparity) {
  const int count = maxDisparity + 1 - minDisparity;
  return count == 0 ? 0 : 256 / count;
}

struct LevelRange {
  uint8_t low = 0;
  uint8_t high = 0;
};

// Finds the levels below and above which a thirtieth of the pixels lie, holes aside, and clamps every pixel to them.
LevelRange clampLevels(Plane<uint8_t> levels);

// One of the parallax levels of frame_class.h.
int32_t classifyParallax(LevelRange range, int step, bool highZoom);

// Both planes have the same size, of at least 3 x 3.
struct RectifyThreadArgs {
  Plane<uint8_t> levels;
  Plane<uint8_t> warped;
  LevelCoding coding;
};

// Moves each level by its disparity, from the narrower camera's point of view to the wider one's, as a patch of 2 x 2.
// Where several land, the nearest surface hides the others; where none does, a hole is left. The result goes into
// `warped` and back into `levels`.
Status rectifyThreadMain(const RectifyThreadArgs& args);

// Closes the holes inside the border from their left and right neighbours, left to right, so that wide holes close too.
void fillLevelHoles(Plane<uint8_t> levels);

// Of the pixels that are not holes, rounded down; 0 when all are.
int meanLevel(Plane<const uint8_t> levels);

}  // namespace zelvorin::fusion
