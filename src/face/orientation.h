// The ways a face can lie in an image, and the poses that the cascades tell apart.
#pragma once

#include <cstdint>

namespace zelvorin::face {

// Orientation codes. They arrive as plain integers from callers and take part in the arithmetic of face codes.
constexpr int kUpright = 1;
constexpr int kTopAtLeft = 2;  // a quarter turn counter-clockwise
constexpr int kTopAtRight = 3;
constexpr int kUpsideDown = 4;
constexpr int kOrientationCount = 4;

constexpr bool isOrientation(int code) { return code >= kUpright && code <= kUpsideDown; }
constexpr bool isQuarterTurn(int orientation) { return orientation == kTopAtLeft || orientation == kTopAtRight; }

// A pose is the index of a cascade. Directions are the image's, for an upright face.
constexpr int kFrontal = 0;
constexpr int kLookingRight = 1;
constexpr int kLookingLeft = 2;
constexpr int kRolledCounterClockwise = 3;  // by 30 degrees
constexpr int kRolledClockwise = 4;
constexpr int kPoseCount = 5;

// A group of hits that holds a frontal one.
constexpr int kFrontalGroup = -1;

// Hits and slots carry pose and orientation in one number.
constexpr int32_t faceCode(int pose, int orientation) { return pose + 16 * orientation; }

}  // namespace zelvorin::face
