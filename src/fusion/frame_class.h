#pragma once

#include <cstdint>

#include "runtime/planar_image.h"

namespace zelvorin::fusion {

// What kind of picture a frame is. classifyFrame gives the first verdict and the stages revise it. They also test
// ranges of these values, so the order matters.
enum FrameClass : int32_t {
  kFewTracks = 0,       // softly textured, with depth and too few tracks
  kTextured = 1,        // a fair share of strong gradients
  kSoftlyTextured = 2,  // hardly any strong gradients
  kPoorlyTracked = 3,   // softly textured, and many tracks were rejected
  kFlat = 4,            // or dark
  kBusy = 5,            // strong gradients nearly everywhere
  kSingleSurface = 6,   // next to no edges in depth or in the flow
  kBusyEvenFlow = 7,    // busy, with few edges in the flow
};

// The parallax levels: how far the disparities of a frame spread. Here too the stages test ranges.
constexpr int32_t kNoParallax = 3;        // two rectified pixels at most
constexpr int32_t kSlightParallax = 2;    // less than four
constexpr int32_t kModerateParallax = 1;  // up to about eight
constexpr int32_t kStrongParallax = 0;
constexpr int32_t kExtremeParallax = -1;  // told apart from strong only at a high zoom

// Sorts an image into kTextured, kSoftlyTextured, kFlat or kBusy by the gradients of a copy an eighth its size.
Status classifyFrame(MemHandle mem, const PlanarImage& image, FrameClass& frameClass);

}  // namespace zelvorin::fusion
