// The seed: a first set of pixels that are surely face.
#pragma once

#include <array>
#include <cstdint>

#include "facemask/core/face_list.h"
#include "facemask/core/matrix.h"

namespace zelvorin::facemask {

// The colours around a mean.
struct ColourGrowth {
  std::array<int64_t, 3> mean = {};
  std::array<int64_t, 3> limit = {};  // on the squared deviation from it
};

// Replaces the mask, which has the size of the kPacked422, kBgr or kYcc image. The seed starts as a shape between the
// eyes and the chin, placed by the landmarks or else by the rectangle and the roll. Pixels of an unusual colour are
// then taken out of it, and those of its colour on the forehead and the neck are added.
MaskStatus buildFaceSeed(const FaceMaskImage* image, const FaceCropInfo* face, MaskMatrix* mask);

// Sets the pixels of a rectangle whose colour stays below the limits, in a kBgr or kYcc image.
MaskStatus growSeedByColour(const FaceMaskImage* image, const ImageRect* rect, const ColourGrowth* growth,
                            MaskMatrix* mask);
// The same in a kPacked422 image. It takes whole pairs, lets a colour reach the limits, and refuses near-black pixels.
MaskStatus growSeedByColour422(const FaceMaskImage* image, const ImageRect* rect, const ColourGrowth* growth,
                               MaskMatrix* mask);

}  // namespace zelvorin::facemask
