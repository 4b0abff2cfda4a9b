/*
 * Compares the difference at each pixel with a threshold picked from the agreement around it and
 * from whether it lies on a depth edge. Both passes run one banded loop and differ only in the
 * grading function they hand to it. A grade of 0 or more overwrites the output pixel and a
 * negative one keeps it, so marks from earlier calls on the same mask survive. Outside adaptive
 * mode pass B hands all its work to pass A.
 */
#include "fusion/masks/diff_thresholds.h"

#include <algorithm>
#include <atomic>

#include "runtime/bands.h"

namespace zelvorin::fusion {
namespace {

constexpr int kPlainThreshold = 20;
constexpr int kGradedEdgeThreshold = 16;

// The division is in single precision, where it vectorises and is still exact.
inline int thresholdFor(int agreement, ThresholdBounds bounds) {
  // The 1 added keeps the divisor above 0. An agreement of 254 gives 3825 / 255 = 15, while one of
  // 0 gives 3825, which the upper bound then cuts down.
  const auto quotient = static_cast<int>(15.0f * 255 / static_cast<float>(agreement + 1));
  return std::min(std::max(quotient, bounds.low), bounds.high);
}

// From an agreement of 65 on the threshold is 14, and falls by 2 for every 32 more, down to 6.
inline int gradedThresholdFor(int agreement, ThresholdBounds bounds) {
  // An agreement of 100 gives 35 >> 5 = 1 and so 12; from 193 on it stays at 6. These steps ignore
  // the caller's bounds.
  const int stepped = std::max(14 - 2 * ((agreement - 65) >> 5), 6);
  const int bounded = thresholdFor(agreement, bounds);
  return agreement >= 65 ? stepped : bounded;
}

constexpr int kBelowThreshold = -1;

// grade(difference, agreement, onEdge, flow variation) gives a pixel's new value, or kBelowThreshold.
template <typename Grade>
bool runPass(const DiffPlanes& planes, ConstMask flowVariation, Mask out, const Grade& grade) {
  std::atomic<int> offEdges = 0;
  std::atomic<int> reachedOffEdges = 0;
  const auto gradeBand = [&](RowRange band) {
    const int width = out.width;
    // The copy is local to the band, so the byte writes through `row` cannot alias the captured
    // thresholds.
    const Grade localGrade = grade;
    int counted = 0;
    int reached = 0;
    for (int y = band.begin; y < band.end; ++y) {
      const uint8_t* difference = planes.difference.row(y);
      const uint8_t* agreement = planes.agreement.row(y);
      const uint8_t* contrast = planes.contrast.row(y);
      const uint8_t* variation = flowVariation.row(y);
      uint8_t* __restrict row = out.row(y);
      for (int x = 0; x < width; ++x) {
        const bool onEdge = contrast[x] != 0;
        const int value = localGrade(difference[x], agreement[x], onEdge, variation[x]);
        const uint8_t previous = row[x];
        row[x] = value >= 0 ? static_cast<uint8_t>(value) : previous;
        counted += onEdge ? 0 : 1;
        reached += (!onEdge & (value >= 0)) ? 1 : 0;
      }
    }
    offEdges += counted;
    reachedOffEdges += reached;
  };
  runBands(out.rows(), [&](RowRange band) { withWideVectors([&] { gradeBand(band); }); });
  // The product is 64 bits wide so that large counts do not overflow. The comparison is strict: of
  // 1000 pixels off the edges, 10 are not enough and 11 are. Without such pixels the result is
  // false.
  return int64_t{100} * reachedOffEdges > offEdges;
}

void markLarge(ConstMask difference, int threshold, Mask large) {
  const auto rule = [threshold](uint8_t previous, uint8_t value) { return value >= threshold ? kMaskSet : previous; };
  updatePixels(large, rule, difference);
}

}  // namespace

bool diffPlanePassA(const DiffPlanes& planes, ThresholdBounds bounds, Mask out, DiffPassMode mode, Mask large) {
  // The contrast plane only fills the place of the flow variation, which this grade ignores, so
  // planes.flowVariation may stay unset here.
  const bool many = runPass(planes, planes.contrast, out, [bounds](int difference, int agreement, bool onEdge, int) {
    const int adaptive = thresholdFor(agreement, bounds);
    return difference >= (onEdge ? kPlainThreshold : adaptive) ? kMaskSet : kBelowThreshold;
  });
  if (mode != DiffPassMode::kAdaptive) markLarge(planes.difference, kPlainThreshold, large);
  return many;
}

bool diffPlanePassB(const DiffPlanes& planes, ThresholdBounds bounds, Mask out, DiffPassMode mode, Mask large) {
  if (mode != DiffPassMode::kAdaptive) return diffPlanePassA(planes, bounds, out, mode, large);
  // The gain is a whole number: bounds of 10 and 45 give 4. A lower bound of 0 would divide by
  // zero.
  const auto grade = [bounds, gain = bounds.high / bounds.low](int difference, int agreement, bool onEdge,
                                                               int flowVariation) {
    const int adaptive = gradedThresholdFor(agreement, bounds);
    const int threshold = onEdge ? kGradedEdgeThreshold : adaptive;
    // Where the flow is even, a large difference is less likely to be a mismatch.
    const int allowance = ((difference >= kPlainThreshold) & (flowVariation <= 1)) ? 3 * threshold / 2 : threshold;
    // Off the edges, a threshold of 14 in even flow becomes an allowance of 21, so a difference of
    // 30 leaves 9. A difference of 20 leaves 0, which is still written and still counts as
    // reached. On an edge half the threshold is added instead: 20 becomes 28.
    const int excess = onEdge ? difference + threshold / 2 : std::max(difference - allowance, 0);
    const int graded = std::min(gain * excess, 255);
    return difference >= threshold ? graded : kBelowThreshold;
  };
  const bool many = runPass(planes, planes.flowVariation, out, grade);
  markLarge(planes.difference, (bounds.high + bounds.low) / 2, large);
  return many;
}

}  // namespace zelvorin::fusion
