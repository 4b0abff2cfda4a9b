#include "calib/disparity/semi_global.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <numeric>
#include <utility>

#include "runtime/bands.h"
#include "runtime/numeric.h"
#include "runtime/wide_vectors.h"

namespace zelvorin::calib {
namespace {

constexpr uint8_t kStepPenalty = 36;   // for a change of one disparity between neighbours
constexpr uint8_t kJumpPenalty = 160;  // for any larger change; an edge lowers it, at most to kStepPenalty
constexpr uint8_t kWorstCost = 255;    // path costs saturate here
constexpr int kSubpixelCentre = 128;
constexpr double kFullConfidenceRatio = 0.8;

struct Scan {
  bool alongColumns;
  bool fromFarSide;  // the first line is the last of the last whole pair
};
constexpr std::array<Scan, 4> kScans = {{{false, false}, {true, false}, {false, true}, {true, true}}};

using PathVolumes = std::array<CostVolume, kScans.size()>;

// The path costs of one pixel. All entries around the real ones hold kWorstCost, so they never win a comparison.
struct PathCosts {
  static constexpr int kGuard = 32;

  PathCosts() { storage.fill(kWorstCost); }
  uint8_t* values() { return storage.data() + kGuard; }
  const uint8_t* values() const { return storage.data() + kGuard; }

  alignas(kGuard) std::array<uint8_t, kMaxDisparityCount + 2 * kGuard> storage;
  uint8_t minimum = 0;
};

// Writes the costs with kWorstCost in their padding. `padding` is 0 for a real entry and kWorstCost for the others.
void startPath(const uint8_t* costs, const uint8_t* padding, int count, uint8_t* __restrict out) {
  for (int k = 0; k < count; ++k) out[k] = costs[k] | padding[k];
}

// Extends a path by a pixel. Only now is the previous pixel's minimum taken off its costs, which go to `previousOut`.
void sgmPathStep(const PathCosts& previous, const uint8_t* __restrict costs, const uint8_t* __restrict padding,
                 int count, uint8_t jumpPenalty, uint8_t* __restrict previousOut, PathCosts& current) {
  const uint8_t* __restrict before = previous.values();
  uint8_t* __restrict after = current.values();
  const uint8_t base = previous.minimum;
  const auto jumpOverStep = static_cast<uint8_t>(jumpPenalty - kStepPenalty);
  uint8_t minimum = kWorstCost;
  for (int k = 0; k < count; ++k) {
    const auto stay = static_cast<uint8_t>(before[k] - base);
    const auto neighbour = static_cast<uint8_t>(std::min(before[k - 1], before[k + 1]) - base);
    const auto move = static_cast<uint8_t>(std::min(neighbour, jumpOverStep) + kStepPenalty);
    const uint8_t cost = costs[k] | padding[k];
    const auto headroom = static_cast<uint8_t>(kWorstCost - cost);
    const auto total = static_cast<uint8_t>(cost + std::min(std::min(stay, move), headroom));
    previousOut[k] = stay;
    after[k] = total;
    minimum = std::min(minimum, total);
  }
  current.minimum = minimum;
}

struct GridPoint {
  int x;
  int y;
};

// Walks one unbroken path, forth along a line and back along the next, and fills `path`.
void sgmPathWorker(const CostVolume& costs, Plane<const uint8_t> guide, Scan scan, CostVolume& path) {
  const int count = costs.paddedDepth();
  const int lineLength = scan.alongColumns ? costs.height() : costs.width();
  const int lineCount = scan.alongColumns ? costs.width() : costs.height();
  const int pairedLines = lineCount & ~1;
  const auto pointAt = [&](int line, int offset) {
    return scan.alongColumns ? GridPoint{line, offset} : GridPoint{offset, line};
  };
  std::array<uint8_t, kMaxDisparityCount> padding = {};
  std::fill(padding.begin() + costs.depth(), padding.end(), kWorstCost);

  for (int offset = 0; pairedLines < lineCount && offset < lineLength; ++offset) {
    const GridPoint at = pointAt(pairedLines, offset);
    startPath(costs.at(at.x, at.y), padding.data(), count, path.at(at.x, at.y));
  }
  if (pairedLines == 0) return;

  PathCosts buffers[2];
  PathCosts* previous = &buffers[0];
  PathCosts* current = &buffers[1];
  GridPoint from = pointAt(scan.fromFarSide ? pairedLines - 1 : 0, 0);
  startPath(costs.at(from.x, from.y), padding.data(), count, previous->values());
  previous->minimum = *std::min_element(previous->values(), previous->values() + count);
  for (int turn = 0; turn < pairedLines; ++turn) {
    const int line = scan.fromFarSide ? pairedLines - 1 - turn : turn;
    for (int step = turn == 0 ? 1 : 0; step < lineLength; ++step) {
      const GridPoint to = pointAt(line, turn % 2 == 0 ? step : lineLength - 1 - step);
      const int edge = std::abs(guide.row(to.y)[to.x] - guide.row(from.y)[from.x]);
      const auto jumpPenalty = static_cast<uint8_t>(std::max<int>(kJumpPenalty - edge, kStepPenalty));
      sgmPathStep(*previous, costs.at(to.x, to.y), padding.data(), count, jumpPenalty, path.at(from.x, from.y),
                  *current);
      std::swap(previous, current);
      from = to;
    }
  }
  std::copy_n(previous->values(), count, path.at(from.x, from.y));
}

// Adds up the paths at a pixel and returns the first entry with the smallest sum.
int sumPaths(const PathVolumes& paths, int x, int y, uint16_t* __restrict sums) {
  const int count = paths[0].paddedDepth();
  const uint8_t* a = paths[0].at(x, y);
  const uint8_t* b = paths[1].at(x, y);
  const uint8_t* c = paths[2].at(x, y);
  const uint8_t* d = paths[3].at(x, y);
  uint32_t best = UINT32_MAX;
  for (int k = 0; k < count; ++k) {
    const auto sum = static_cast<uint16_t>(a[k] + b[k] + c[k] + d[k]);
    sums[k] = sum;
    best = std::min(best, uint32_t{sum} << 16 | static_cast<uint32_t>(k));
  }
  return static_cast<int>(best & 0xFFFF);
}

// Twice the offset of the parabola through the winner and its neighbours, in 256ths.
uint8_t subpixelCode(const uint16_t* sums, int winner, int depth) {
  if (winner < 2 || winner >= depth - 2 || sums[winner] == 0) return kSubpixelCentre;
  const int before = sums[winner - 1];
  const int after = sums[winner + 1];
  const int curvature = before - 2 * sums[winner] + after;  // positive, since the winner is the first minimum
  return clampToByte(kSubpixelCentre + 256 * (before - after) / curvature);
}

// The smallest of the first sum and those that were never the best so far.
int runnerUpCost(const uint16_t* sums, int depth) {
  uint16_t best = sums[0];
  uint16_t runnerUp = sums[0];
  for (int k = 1; k < depth; ++k) {
    if (sums[k] < best) {
      best = sums[k];
    } else {
      runnerUp = std::min(runnerUp, sums[k]);
    }
  }
  return runnerUp;
}

uint8_t confidenceCode(int cost, int reference) {
  const float ratio = static_cast<float>(std::abs(cost - reference)) / (static_cast<float>(cost) + 0.0001f);
  return ratio > kFullConfidenceRatio ? 255 : static_cast<uint8_t>(ratio * 255.0f / kFullConfidenceRatio);
}

// Returns the sum of the winners' costs.
int64_t selectWinners(const PathVolumes& paths, const SgmWinners& winners, RowRange rows) {
  const int depth = paths[0].depth();
  const bool withSubpixel = !winners.subpixel.empty();
  uint16_t sums[kMaxDisparityCount] = {};
  int64_t total = 0;
  for (int y = rows.begin; y < rows.end; ++y) {
    for (int x = 0; x < paths[0].width(); ++x) {
      const int winner = sumPaths(paths, x, y, sums);
      winners.index.row(y)[x] = static_cast<uint8_t>(depth - 1 - winner);
      if (withSubpixel) winners.subpixel.row(y)[x] = subpixelCode(sums, winner, depth);
      winners.confidence.row(y)[x] = confidenceCode(sums[winner], withSubpixel ? sums[0] : runnerUpCost(sums, depth));
      total += sums[winner];
    }
  }
  return total;
}

}  // namespace

int32_t sgmAggregate(MemHandle mem, const CostVolume& costs, Plane<const uint8_t> guide, const SgmWinners& winners,
                     TaskPool* pool) {
  assert(!guide.empty() && guide.width == costs.width() && guide.height == costs.height());
  PathVolumes paths;
  for (CostVolume& path : paths) {
    path = CostVolume(mem);
    if (failed(path.allocate(costs.width(), costs.height(), costs.depth()))) return kSgmOutOfMemory;
  }
  runTasks(pool, kScans.size(),
           [&](int scan) { withWideVectors([&] { sgmPathWorker(costs, guide, kScans[scan], paths[scan]); }); });

  std::array<int64_t, kBandCount> totals = {};
  runTasks(pool, kBandCount, [&](int band) {
    withWideVectors([&] { totals[band] = selectWinners(paths, winners, equalBand(guide.rows(), band)); });
  });
  const int64_t total = std::accumulate(totals.begin(), totals.end(), int64_t{0});
  return static_cast<int32_t>(2 * total / (int64_t{guide.width} * guide.height));
}

}  // namespace zelvorin::calib
