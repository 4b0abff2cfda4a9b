/*
 * Rewrites masks in place, either pixel by pixel from a veto or a threshold, or by votes counted
 * among eight pixels at a fixed distance. The three voting operations share one path:
 * applyRingVotes keeps to the inner rows and columns and hands each row, top to bottom, to
 * electInRow. They differ in which pixels count as votes, in the limits and in the value the
 * winners take. Rows must run in order, because each reads results already written above it.
 */
#include "fusion/masks/plane_ops.h"

#include <algorithm>
#include <cstring>

#include "runtime/numeric.h"

namespace zelvorin::fusion {
namespace {

constexpr int kRingSize = 8;

struct Election {
  int radius;
  uint8_t maxValue;  // larger pixels are left alone
  uint8_t minCount;
  uint8_t newValue;
};

// Of a pixel's ring only the left neighbour can change while its row is under way. So the other seven are counted for
// many pixels at once, and the few pixels that then stand a chance are settled one by one.
template <typename Votes>
void electInRow(uint8_t* row, ptrdiff_t stride, int count, Election election, Votes votes) {
  constexpr int kChunk = 1024;
  const int r = election.radius;
  const uint8_t* above = row - r * stride;
  const uint8_t* below = row + r * stride;
  // Seven of the eight votes. The pixel r to the right and the row below are still untouched at
  // this point, and the row above is already final, so counting them early gives the same numbers
  // as counting them in turn.
  const auto settledVotes = [=](int x) {
    return static_cast<uint8_t>(votes(above[x - r]) + votes(above[x]) + votes(above[x + r]) + votes(row[x + r]) +
                                votes(below[x - r]) + votes(below[x]) + votes(below[x + r]));
  };
  uint8_t standsChance[kChunk];
  for (int begin = 0; begin < count; begin += kChunk) {
    const int length = std::min(kChunk, count - begin);
    for (int i = 0; i < length; ++i) {
      const uint8_t pixel = row[begin + i];
      // Assumes that the left neighbour votes, which gives an upper bound. With minCount 8, six
      // settled votes make at most 7, so the pixel is ruled out for good. With seven it stays a
      // candidate.
      const auto mostVotes = static_cast<uint8_t>(settledVotes(begin + i) + 1);
      standsChance[i] = (pixel <= election.maxValue) & (pixel != election.newValue) & (mostVotes >= election.minCount);
    }
    // The array holds just 0 and 1, so memchr jumps straight to the next candidate. Candidates
    // must be settled from left to right, since a change at x can alter the left vote of x + r.
    for (int i = 0; const void* next = std::memchr(standsChance + i, 1, length - i); ++i) {
      i = static_cast<int>(static_cast<const uint8_t*>(next) - standsChance);
      const int x = begin + i;
      if (settledVotes(x) + votes(row[x - r]) >= election.minCount) row[x] = election.newValue;
    }
  }
}

template <typename Votes>
void applyRingVotes(Mask plane, int radius, int maxValue, int minCount, uint8_t newValue, Votes votes) {
  if (radius < 0 || maxValue < 0 || plane.width <= 2 * radius) return;
  const Election election{radius, clampToByte(maxValue), clampToByte(minCount), newValue};
  withWideVectors([&] {
    for (int y = radius; y < plane.height - radius; ++y) {
      electInRow(plane.row(y) + radius, plane.stride, plane.width - 2 * radius, election, votes);
    }
  });
}

constexpr auto kIsNotClear = [](uint8_t pixel) -> uint8_t { return pixel != kMaskClear; };

}  // namespace

void clearMaskWhere(Mask mask, ConstMask other) {
  const auto rule = [](uint8_t pixel, uint8_t veto) { return veto != 0 ? kMaskClear : pixel; };
  updatePixels(mask, rule, other);
}

void boundedPlaneOp(Mask plane, int threshold, Bound bound, const ImageRect* rect) {
  const Mask area = plane.crop(areaOf(plane, rect));
  const int lowest = bound == Bound::kAtLeast ? threshold : 1;
  const int highest = bound == Bound::kAtLeast ? 255 : threshold;
  // Must come before the clamping. A kAtLeast threshold of 256 would otherwise become 255 and keep
  // the brightest pixels, and a kAtMost threshold of 0 leaves nothing between 1 and 0.
  if (lowest > highest) return fillPlane(area, kMaskClear);
  updatePixels(area, [low = clampToByte(lowest), high = clampToByte(highest)](uint8_t pixel) {
    return setIf((pixel >= low) & (pixel <= high));
  });
}

void markEnclosedPixels(Mask plane, int radius) {
  applyRingVotes(plane, radius, kMaskClear, kRingSize, kMaskUndecided, kIsNotClear);
}

void growByRingVotes(Mask plane, int radius, int maxValue, int minCount) {
  applyRingVotes(plane, radius, maxValue, minCount, kMaskSet, kIsNotClear);
}

// A pixel cleared here votes at once for those to its right and below, so one pass can eat into a
// region further than one step.
void pruneByRingVotes(Mask plane, int radius, int maxValue, int minCount) {
  applyRingVotes(plane, radius, maxValue, minCount, kMaskClear, [](uint8_t pixel) -> uint8_t { return pixel < 2; });
}

}  // namespace zelvorin::fusion
