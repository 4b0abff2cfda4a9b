/*
 * Blends the disparity and confidence of the current grid with a weighted mean of the previous one
 * around each pixel. Previous pixels count more the closer their guide colour is to the current
 * pixel's. Results replace the current values in place, so the two frames must not share planes,
 * and both need the same size.
 */
#include "calib/disparity/temporal.h"

#include <cstdlib>

namespace zelvorin::calib {
namespace {

constexpr int kRadius = 3;
constexpr int kColorDistanceBias = 15;  // keeps the weight of an equal colour finite
constexpr float kPreviousShare = 0.7f;
constexpr float kCurrentShare = 0.3f;

void blend(uint8_t& current, float weightedSum, float totalWeight) {
  // The shares add up to 1, so the result stays within a byte: a mean of 100 and a current 50 give
  // 70 + 15 = 85.
  const float blended = kPreviousShare * weightedSum / totalWeight + kCurrentShare * current;
  current = static_cast<uint8_t>(static_cast<double>(blended) + 0.5);
}

}  // namespace

void colorWeightedSmooth(const GridFrame& current, const GridFrame& previous) {
  const ImageRect bounds = current.disparity.bounds();
  for (int y = 0; y < bounds.bottom; ++y) {
    for (int x = 0; x < bounds.right; ++x) {
      const uint8_t* now = current.guide.row(y) + 3 * x;
      // Up to 7 x 7 pixels, and 4 x 4 in a corner. The pixel itself is always inside, so the total
      // weight is never zero.
      const ImageRect window = clipTo({x - kRadius, y - kRadius, x + kRadius + 1, y + kRadius + 1}, bounds);
      float totalWeight = 0;
      float disparity = 0;
      float confidence = 0;
      for (int row = window.top; row < window.bottom; ++row) {
        for (int column = window.left; column < window.right; ++column) {
          const uint8_t* then = previous.guide.row(row) + 3 * column;
          const int distance = std::abs(now[0] - then[0]) + std::abs(now[1] - then[1]) + std::abs(now[2] - then[2]);
          const float weight = 1.0f / static_cast<float>(distance + kColorDistanceBias);
          totalWeight += weight;
          disparity += weight * previous.disparity.row(row)[column];
          confidence += weight * previous.confidence.row(row)[column];
        }
      }
      blend(current.disparity.row(y)[x], disparity, totalWeight);
      blend(current.confidence.row(y)[x], confidence, totalWeight);
    }
  }
}

}  // namespace zelvorin::calib
