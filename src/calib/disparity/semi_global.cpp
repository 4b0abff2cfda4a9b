#include "calib/disparity/semi_global.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <utility>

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

// Sixteen entries of a pixel. A path is one long chain of dependent steps, so its speed is their latency. A plain loop
// would reload what it has just stored one byte further on, which stalls; these are shifted in their registers.
constexpr int kLanes = 16;
using Lanes [[gnu::vector_size(kLanes)]] = uint8_t;

Lanes allLanes(uint8_t value) { return Lanes{} + value; }
Lanes least(Lanes a, Lanes b) { return a < b ? a : b; }

// The sixteen entries from `kFirst` on, of the thirty-two in `low` and `high`.
template <int kFirst>
Lanes lanesFrom(Lanes low, Lanes high) {
  return [&]<int... kLane>(std::integer_sequence<int, kLane...>) {
    return __builtin_shufflevector(low, high, (kFirst + kLane)...);
  }
  (std::make_integer_sequence<int, kLanes>());
}

// The smallest entry, in every lane.
Lanes leastOf(Lanes lanes) {
  lanes = least(lanes, lanesFrom<8>(lanes, lanes));
  lanes = least(lanes, lanesFrom<4>(lanes, lanes));
  lanes = least(lanes, lanesFrom<2>(lanes, lanes));
  return least(lanes, lanesFrom<1>(lanes, lanes));
}

// The costs at the end of a path. All entries beyond the real ones hold kWorstCost, so they never win a comparison.
class PathEnd {
 public:
  explicit PathEnd(const CostVolume& costs) : groups_(costs.paddedDepth() / kLanes) {
    for (int k = costs.depth(); k < costs.paddedDepth(); ++k) padding_[k / kLanes][k % kLanes] = kWorstCost;
    values_[groups_] = allLanes(kWorstCost);
  }

  void start(const uint8_t* costs) {
    Lanes minimum = allLanes(kWorstCost);
    for (int group = 0; group < groups_; ++group) {
      values_[group] = paddedCosts(costs, group);
      minimum = least(minimum, values_[group]);
    }
    minimum_ = leastOf(minimum);
  }

  // Extends the path by a pixel. Only now is the previous pixel's minimum taken off its costs, which go to
  // `previousOut`.
  void sgmPathStep(const uint8_t* costs, uint8_t jumpPenalty, uint8_t* previousOut) {
    const Lanes jumpOverStep = allLanes(jumpPenalty - kStepPenalty);
    const Lanes base = minimum_;
    Lanes minimum = allLanes(kWorstCost);
    Lanes below = allLanes(kWorstCost);
    Lanes here = values_[0];
    for (int group = 0, end = groups_; group < end; ++group) {
      const Lanes above = values_[group + 1];
      const Lanes stay = here - base;
      const Lanes neighbour = least(lanesFrom<kLanes - 1>(below, here), lanesFrom<1>(here, above)) - base;
      const Lanes move = least(neighbour, jumpOverStep) + kStepPenalty;
      const Lanes cost = paddedCosts(costs, group);
      const Lanes total = cost + least(least(stay, kWorstCost - cost), move);
      storeUnaligned(previousOut + group * kLanes, stay);
      values_[group] = total;
      minimum = least(minimum, total);
      below = std::exchange(here, above);
    }
    minimum_ = leastOf(minimum);
  }

  void write(uint8_t* out) const { std::memcpy(out, values_, groups_ * sizeof(Lanes)); }

 private:
  static constexpr int kMaxGroups = kMaxDisparityCount / kLanes;

  Lanes paddedCosts(const uint8_t* costs, int group) const {
    return loadUnaligned<Lanes>(costs + group * kLanes) | padding_[group];
  }

  int groups_;
  Lanes padding_[kMaxGroups] = {};  // 0 for a real entry and kWorstCost for the others
  Lanes values_[kMaxGroups + 1];
  Lanes minimum_ = {};
};

struct GridPoint {
  int x;
  int y;
};

// Walks one unbroken path, forth along a line and back along the next, and fills `path`.
void sgmPathWorker(const CostVolume& costs, Plane<const uint8_t> guide, Scan scan, CostVolume& path) {
  const int lineLength = scan.alongColumns ? costs.height() : costs.width();
  const int lineCount = scan.alongColumns ? costs.width() : costs.height();
  const int pairedLines = lineCount & ~1;
  const auto pointAt = [&](int line, int offset) {
    return scan.alongColumns ? GridPoint{line, offset} : GridPoint{offset, line};
  };

  PathEnd end(costs);
  for (int offset = 0; pairedLines < lineCount && offset < lineLength; ++offset) {
    const GridPoint at = pointAt(pairedLines, offset);
    end.start(costs.at(at.x, at.y));
    end.write(path.at(at.x, at.y));
  }
  if (pairedLines == 0) return;

  GridPoint from = pointAt(scan.fromFarSide ? pairedLines - 1 : 0, 0);
  end.start(costs.at(from.x, from.y));
  for (int turn = 0; turn < pairedLines; ++turn) {
    const int line = scan.fromFarSide ? pairedLines - 1 - turn : turn;
    for (int step = turn == 0 ? 1 : 0; step < lineLength; ++step) {
      const GridPoint to = pointAt(line, turn % 2 == 0 ? step : lineLength - 1 - step);
      const int edge = std::abs(guide.row(to.y)[to.x] - guide.row(from.y)[from.x]);
      const auto jumpPenalty = static_cast<uint8_t>(std::max<int>(kJumpPenalty - edge, kStepPenalty));
      end.sgmPathStep(costs.at(to.x, to.y), jumpPenalty, path.at(from.x, from.y));
      from = to;
    }
  }
  end.write(path.at(from.x, from.y));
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

  std::atomic<int64_t> total = 0;
  runSlices(pool, guide.rows(),
            [&](RowRange rows) { withWideVectors([&] { total += selectWinners(paths, winners, rows); }); });
  return static_cast<int32_t>(2 * total / (int64_t{guide.width} * guide.height));
}

}  // namespace zelvorin::calib
