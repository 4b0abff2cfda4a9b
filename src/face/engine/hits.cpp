/*
 * Decides whether two windows that passed a cascade show the same face, and averages such a pair.
 * The caller appends a hit, looks for its partner with findSimilarToNewest and hands both to
 * mergePair.
 */
#include "face/engine/hits.h"

#include <cstdlib>

namespace zelvorin::face {

bool faceRectsSimilar(const RoiHit& a, const RoiHit& b) {
  // Sizes 20 and 29 can match, since 29 is below 30, but 20 and 30 cannot.
  const auto [smaller, larger] = std::minmax(a.size, b.size);
  const int reach = larger >> 2;
  return std::abs(a.x + (a.size >> 1) - b.x - (b.size >> 1)) <= reach &&
         std::abs(a.y + (a.size >> 1) - b.y - (b.size >> 1)) <= reach && larger < (3 * smaller) >> 1;
}

RoiHit* findSimilarToNewest(const HitList& hits) {
  // The list must not be empty; with a single hit the loop is skipped.
  const RoiHit& newest = hits[-1];
  for (int i = hits.size() - 2; i >= 0; --i) {
    if (faceRectsSimilar(hits[i], newest)) return &hits[i];
  }
  return nullptr;
}

RoiHit mergePair(RoiHit& earlier, RoiHit& newest) {
  earlier.groupOrHeight = newest.groupOrHeight = RoiHit::kMerged;
  const auto mean = [](int a, int b) { return (a + b + 1) >> 1; };
  return {.score = std::max(earlier.score, newest.score),
          .code = earlier.code,
          .x = mean(earlier.x, newest.x),
          .y = mean(earlier.y, newest.y),
          .size = mean(earlier.size, newest.size),
          .groupOrHeight = RoiHit::kMerged,
          .count = 2};
}

}  // namespace zelvorin::face
