#include "fusion/zoom_segments.h"

#include <algorithm>

namespace zelvorin::fusion {
namespace {

constexpr float kUnsetRatio = 0.001f;
// From here on the zoom that the user sees is the real one again.
constexpr double kLastMappedZoom = 10;

}  // namespace

int countPresent(const PerCamera<int32_t>& present) {
  return static_cast<int>(std::count_if(present.begin(), present.end(), [](int32_t entry) { return entry > 0; }));
}

ChainFactors chainFactors(int cameraCount, const PerPair<float>& ratios) {
  if (cameraCount == 3) return {ratios[kUltraWideWide], ratios[kWideTele]};
  if (cameraCount == 2) return {ratios[kUltraWideWide], 1};
  return {0, 0};
}

float mapZoomToSegment(int cameraCount, const PerPair<float>& ratios, PerPair<float>& mappedRatios, float zoom) {
  for (int pair = 0; pair < kPairCount; ++pair) {
    if (mappedRatios[pair] < kUnsetRatio) mappedRatios[pair] = ratios[pair];
  }
  const auto [realWide, realStep] = chainFactors(cameraCount, ratios);
  const auto [seenWide, seenStep] = chainFactors(cameraCount, mappedRatios);
  const float realTele = realWide * realStep;
  const float seenTele = seenWide * seenStep;

  if (zoom <= 1) return zoom;
  if (zoom <= seenWide) return 1 + (zoom - 1) * (realWide - 1) / (seenWide - 1);
  if (zoom <= seenTele) return realWide + (zoom - seenWide) * (realTele - realWide) / (seenTele - seenWide);
  if (zoom > kLastMappedZoom) return zoom;
  return static_cast<float>(realTele +
                            (double{zoom} - seenTele) * (kLastMappedZoom - realTele) / (kLastMappedZoom - seenTele));
}

}  // namespace zelvorin::fusion
