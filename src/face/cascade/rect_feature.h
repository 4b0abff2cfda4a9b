// Rectangle features: their shapes, their place in a scaled and turned window, and their values.
#pragma once

#include <cstdint>

#include "face/cascade/model_table.h"
#include "face/image/face_image.h"
#include "face/orientation.h"

namespace zelvorin::face {

// S(r) is the sum of the pixels of rectangle r.
enum RectType : int {
  kHalvesAcross = 1,   // S(left half) - S(right half); B is the left half of A
  kHalvesDown,         // S(top half) - S(bottom half); B is the top half
  kMiddleThirdAcross,  // 3 S(B) - S(A); B is the middle third of A's columns
  kMiddleThirdDown,    // the same of its rows
  kChecker,            // S(B) + S(C) less the other two quadrants; B is the top-left one, C the bottom-right
  kEqualPair,          // S(B) - S(A), of one size: in a column, in a row, half a height apart or corner to corner
  kTransposedPair,     // S(B) - S(A); B is A transposed and hangs from one of its lower corners
  kEndThirdAcross,     // 3 S(B) - S(A); B is the first or last third of A's columns
  kEndThirdDown,       // the same of its rows
  kEndQuarterAcross,   // 4 S(B) - S(A); B is the first or last quarter of A's columns
  kEndQuarterDown,     // the same of its rows
};

// A mirror turns the value of these types around, so a mirrored table has lookup tables of its own for them.
constexpr bool hasOwnLut(int type) { return type == kHalvesAcross || type == kChecker; }
constexpr int rectangleCount(int type) { return type == kChecker ? 3 : 2; }
constexpr int offsetCodeCount(int type) { return type <= kChecker ? 3 : type == kTransposedPair ? 6 : 4; }

// A rectangle of the unscaled, upright window.
struct RectCode {
  uint8_t x = 0;
  uint8_t y = 0;
  uint8_t width = 0;
  uint8_t height = 0;
  bool operator==(const RectCode&) const = default;
};

struct RectFeature {
  RectCode a, b, c;
};

// True when the rectangles lie in the window and have the layout of their type. At any of the five scales such a
// feature reads no further than one element outside its window.
bool isWellFormed(int type, const RectFeature& feature);

struct WindowScale {
  int32_t factorQ10 = 1024;
  int32_t side = kWindowSide;  // of the scaled window
};

WindowScale windowScale(int scaleIndex, int scaleCount);

// Where a feature's rectangles start in an integral image, and how its unit steps through it.
struct FeatureOffsets {
  int32_t first = 0;
  int32_t stepX = 0;
  int32_t stepY = 0;
  int32_t second = 0;       // types with two rectangles only
  int32_t secondStepX = 0;  // kTransposedPair only
  int32_t secondStepY = 0;
};

// The same in pixels of the image.
struct PlacedFeature {
  FacePoint first, second;
  FaceSize unit;

  // For an integral whose columns and rows lie this many elements apart.
  constexpr FeatureOffsets offsets(int32_t column, int32_t row) const {
    return {first.x * column + first.y * row,   unit.width * column,  unit.height * row,
            second.x * column + second.y * row, unit.height * column, unit.width * row};
  }

  // Six fields of five bits, which is enough at scale 1.
  constexpr uint32_t packed() const {
    return static_cast<uint32_t>(first.x | second.x << 5 | first.y << 10 | second.y << 15 | unit.width << 20 |
                                 unit.height << 25);
  }
  static constexpr PlacedFeature unpack(uint32_t word) {
    const auto field = [word](int index) { return static_cast<int32_t>(word >> (5 * index) & 31); };
    return {{field(0), field(2)}, {field(1), field(3)}, {field(4), field(5)}};
  }
};

// Scales a feature around its split line, centre or shared corner, so that equal parts stay equal and touching
// rectangles keep touching, and turns it with the window.
PlacedFeature placeRectFeature(int type, const RectFeature& feature, WindowScale scale, int orientation);

// The value of a feature in the window whose top-left integral element is at `origin`. Each rectangle's sum is reduced
// to the width of Sum before it is weighted.
template <int kType, int kOrientation, typename Sum>
[[gnu::always_inline]] inline int32_t rectFeatureValue(const Sum* origin, const FeatureOffsets& at) {
  constexpr int kSign = kOrientation == kUpsideDown ? -1 : 1;
  constexpr bool kTurned = isQuarterTurn(kOrientation);
  const ptrdiff_t u = kSign * at.stepX;
  const ptrdiff_t v = kSign * at.stepY;
  const Sum* first = origin + at.first;
  const auto box = [](const Sum* corner, ptrdiff_t across, ptrdiff_t down) -> uint32_t {
    return static_cast<Sum>(corner[0] - corner[across] - corner[down] + corner[across + down]);
  };

  uint32_t value = 0;
  if constexpr (kType == kChecker) {
    // In a quarter turn the first corner is the top-right one, and the other diagonal counts.
    const Sum* corner = kTurned ? first - 2 * u : first;
    const uint32_t diagonal =
        kTurned ? box(corner + u, u, v) + box(corner + v, u, v) : box(corner, u, v) + box(corner + u + v, u, v);
    value = 2 * diagonal - box(corner, 2 * u, 2 * v);
  } else if constexpr (kType == kEqualPair) {
    value = box(origin + at.second, u, v) - box(first, u, v);
  } else if constexpr (kType == kTransposedPair) {
    value = box(origin + at.second, kSign * at.secondStepX, kSign * at.secondStepY) - box(first, u, v);
  } else {
    // One part against a run of parts. The run of kEndQuarterAcross is the three quarters beside B.
    constexpr bool kUprightAcross =
        kType == kHalvesAcross || kType == kMiddleThirdAcross || kType == kEndThirdAcross || kType == kEndQuarterAcross;
    constexpr bool kAcross = kUprightAcross != kTurned;
    constexpr int kParts = kType <= kHalvesDown ? 2 : kType == kEndQuarterDown ? 4 : 3;
    constexpr bool kFromFarCorner =
        (kType == kHalvesAcross && kOrientation == kTopAtLeft) || (kType == kHalvesDown && kOrientation == kTopAtRight);
    const ptrdiff_t along = (kFromFarCorner ? -1 : 1) * (kAcross ? u : v);
    const ptrdiff_t aside = (kFromFarCorner ? -1 : 1) * (kAcross ? v : u);
    const Sum* part = kType <= kHalvesDown ? first : kType <= kMiddleThirdDown ? first + along : origin + at.second;
    value = kParts * box(part, along, aside) - box(first, kParts * along, aside);
  }
  return static_cast<int32_t>(value);
}

}  // namespace zelvorin::face
