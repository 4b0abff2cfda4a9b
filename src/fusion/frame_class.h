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

// Sorts an image into kTextured, kSoftlyTextured, kFlat or kBusy by the gradients of a copy an eighth its size.
Status classifyFrame(MemHandle mem, const PlanarImage& image, FrameClass& frameClass);

}  // namespace zelvorin::fusion
