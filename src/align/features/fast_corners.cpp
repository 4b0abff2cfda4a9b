/*
 * Finds corners by comparing each pixel with a circle of 16 pixels around it. A row is scored in
 * full, and then the row above it is searched for local maxima, since a maximum can be judged only
 * once the rows on both sides have scores. A ring of three score rows is therefore enough for an
 * image of any height. A score of 0 means no candidate in all of these steps.
 */
#include "align/features/fast_corners.h"

#include <algorithm>
#include <array>

#include "runtime/numeric.h"
#include "runtime/wide_vectors.h"

namespace zelvorin::align {
namespace {

constexpr int kRadius = 3;
constexpr int kCircleSize = 16;
// Listed in order around the circle, so neighbouring indices are neighbouring pixels, as
// brightestArc needs. Indices 0, 4, 8 and 12 are the points on the axes, which compassLevel reads.
constexpr Keypoint kCircle[kCircleSize] = {{0, 3},  {1, 3},   {2, 2},   {3, 1},   {3, 0},  {3, -1}, {2, -2}, {1, -3},
                                           {0, -3}, {-1, -3}, {-2, -2}, {-3, -1}, {-3, 0}, {-3, 1}, {-2, 2}, {-1, 3}};

using Circle = std::array<uint8_t, kCircleSize>;

// The largest of the minima over 12 contiguous pixels. Runs of 2 and 4 build up to it.
uint8_t brightestArc(const Circle& circle) {
  const auto extend = [](const Circle& runs, int length) {
    Circle longer;
#pragma GCC unroll 16
    for (int i = 0; i < kCircleSize; ++i) longer[i] = std::min(runs[i], runs[(i + length) % kCircleSize]);
    return longer;
  };
  // Runs grow from 1 to 2, 4, 8 and 12 pixels. The last step joins two runs of 8 that start 4
  // apart and overlap by 4.
  const Circle arcs = extend(extend(extend(extend(circle, 1), 2), 4), 4);
  uint8_t brightest = 0;
#pragma GCC unroll 16
  for (uint8_t arc : arcs) brightest = std::max(brightest, arc);
  return brightest;
}

// Stops at 0 instead of wrapping: 10 over a base of 30 gives 0, so a darker pixel adds nothing to
// the brighter circle.
constexpr uint8_t excess(uint8_t value, uint8_t base) { return std::max(value, base) - base; }

// The second smallest of the four compass values: three of them reach it.
uint8_t compassLevel(const Circle& circle) {
  const auto [north, east, south, west] = std::array{circle[8], circle[4], circle[0], circle[12]};
  // With north 50, south 10, east 40 and west 30, this is min(max(10, 30), min(50, 40)) = 30.
  return std::min(std::max(std::min(north, south), std::min(east, west)),
                  std::min(std::max(north, south), std::max(east, west)));
}

// Writes one more than the score of each candidate, and 0 elsewhere. Scoring every pixel without a branch, a vector
// at a time, is quicker on a textured image than picking the candidates out first.
void scoreRow(Plane<const uint8_t> image, int y, uint8_t threshold, uint8_t* __restrict scores) {
  const uint8_t* centre = image.row(y);
  for (int x = kRadius; x < image.width - kRadius; ++x) {
    Circle brighter, darker;
#pragma GCC unroll 16
    for (int i = 0; i < kCircleSize; ++i) {
      const uint8_t value = centre[x + kCircle[i].y * image.stride + kCircle[i].x];
      brighter[i] = excess(value, centre[x]);
      darker[i] = excess(centre[x], value);
    }
    const bool isCandidate = std::max(compassLevel(brighter), compassLevel(darker)) > threshold;
    const uint8_t contrast = std::max(brightestArc(brighter), brightestArc(darker));
    // A candidate need not have a run of 12, so its contrast can be as low as 0. At threshold 20
    // it then scores 21, which keeps it apart from the 0 of other pixels.
    scores[x] = isCandidate ? std::max(contrast, static_cast<uint8_t>(threshold + 1)) : 0;
  }
}

Status appendMaxima(const uint8_t* above, const uint8_t* scores, const uint8_t* below, int width, int y,
                    Buffer<Keypoint>& corners) {
  for (int x = kRadius; x < width - kRadius; ++x) {
    if (scores[x] == 0) continue;
    const uint8_t rival = std::max(
        {above[x - 1], above[x], above[x + 1], scores[x - 1], scores[x + 1], below[x - 1], below[x], below[x + 1]});
    // The comparison is strict, so two neighbours with the same score rule each other out.
    if (scores[x] > rival) RETURN_IF_FAILED(corners.append({x, y}));
  }
  return Status::kOk;
}

Status appendCorners(MemHandle mem, Plane<const uint8_t> image, uint8_t threshold, Buffer<Keypoint>& corners) {
  PlaneBuffer<uint8_t> recentScores(mem);
  // The zeros matter: scoreRow skips the outer three columns, and the first scored row is compared
  // with a row above that was never scored.
  RETURN_IF_FAILED(recentScores.assign(image.width, 3, 0));
  const auto scoresOf = [&](int y) { return recentScores.row(y % 3); };

  const int end = image.height - kRadius;
  // The loop runs one row past the last scored one. That row is cleared, or it would still hold
  // older scores when row end - 1 is compared with it.
  for (int y = kRadius; y <= end; ++y) {
    if (y < end) {
      withWideVectors([&] { scoreRow(image, y, threshold, scoresOf(y)); });
    } else {
      std::fill_n(scoresOf(y), image.width, 0);
    }
    RETURN_IF_FAILED(appendMaxima(scoresOf(y - 2), scoresOf(y - 1), scoresOf(y), image.width, y - 1, corners));
  }
  return Status::kOk;
}

}  // namespace

Status detectFastCorners(MemHandle mem, Plane<const uint8_t> image, int threshold, Buffer<Keypoint>& corners) {
  corners = Buffer<Keypoint>(mem);
  if (image.width <= 2 * kRadius || image.height <= 2 * kRadius) return Status::kOk;
  const Status status = appendCorners(mem, image, clampToByte(threshold), corners);
  // Corners found before the failure are dropped, so callers never see half a result.
  if (failed(status)) corners.reset();
  return status;
}

}  // namespace zelvorin::align
