// The zoom range falls into segments, one per camera, that meet where the next camera takes over.
#pragma once

#include <cstdint>

#include "fusion/frame.h"

namespace zelvorin::fusion {

// The cameras whose entry is above 0.
int countPresent(const PerCamera<int32_t>& present);

// The ratios from each camera to the next: ultra-wide to wide, and wide to tele.
using ChainFactors = std::array<float, 2>;

// With two cameras the second factor is 1; with any other number but three, both are 0.
ChainFactors chainFactors(int cameraCount, const PerPair<float>& ratios);

// From the zoom that the user sees, where the cameras change at the mapped ratios, to the zoom on the ultra-wide
// camera, where they change at the real ones. Continuous, and the identity up to 1 and from 10. Mapped ratios that are
// unset (below 0.001) are first replaced by the real ones.
float mapZoomToSegment(int cameraCount, const PerPair<float>& ratios, PerPair<float>& mappedRatios, float zoom);

}  // namespace zelvorin::fusion
