#include "fusion/stages/rectification/disparity_levels.h"

#include <algorithm>
#include <array>
#include <numeric>

#include "fusion/frame_class.h"
#include "fusion/masks/mask.h"
#include "runtime/memory.h"

namespace zelvorin::fusion {
namespace {

constexpr int kOutlierShare = 30;       // one pixel in so many, at each end
constexpr uint8_t kDefaultLevel = 110;  // for a plane that is nearly all holes

using Histogram = std::array<int, 256>;

Histogram interiorHistogram(Plane<const uint8_t> levels) {
  Histogram histogram = {};
  for (int y = 1; y < levels.height - 1; ++y) {
    // Levels come in long runs, and one addition per run avoids a chain of increments of one counter.
    const uint8_t* end = levels.row(y) + levels.width - 1;
    for (const uint8_t* run = levels.row(y) + 1; run < end;) {
      const uint8_t* next = std::find_if(run, end, [level = *run](uint8_t other) { return other != level; });
      histogram[*run] += static_cast<int>(next - run);
      run = next;
    }
  }
  return histogram;
}

uint8_t levelBeyondOutliers(const Histogram& histogram, int outliers, int first, int direction) {
  int seen = 0;
  for (int level = first; level >= 1 && level <= 255; level += direction) {
    seen += histogram[level];
    if (seen > outliers) return static_cast<uint8_t>(level);
  }
  return kDefaultLevel;
}

// Rounded to whole pixels.
std::array<int, 256> disparityTable(const LevelCoding& coding) {
  std::array<int, 256> table = {};
  for (int level = 0; level < 256 && coding.step != 0; ++level) {
    table[level] = (coding.step + 2 * level) / (2 * coding.step) + coding.minDisparity;
  }
  return table;
}

}  // namespace

LevelRange clampLevels(Plane<uint8_t> levels) {
  const Histogram histogram = interiorHistogram(levels);
  const int outliers = levels.width * levels.height / kOutlierShare;
  const LevelRange range = {levelBeyondOutliers(histogram, outliers, 1, 1),
                            levelBeyondOutliers(histogram, outliers, 255, -1)};
  updatePixels(levels, [range](uint8_t level) { return std::min(std::max(level, range.low), range.high); });
  return range;
}

int32_t classifyParallax(LevelRange range, int step, bool highZoom) {
  const int spread = range.high - range.low;
  const bool extreme = spread > std::min(50 * step, 100) || (range.low <= 80 && spread >= 71);
  if (extreme && highZoom) return kExtremeParallax;
  if (spread > (step > 7 ? 60 : 8 * step)) return kStrongParallax;
  if (spread <= 2 * step) return kNoParallax;
  return spread < 4 * step ? kSlightParallax : kModerateParallax;
}

Status rectifyThreadMain(const RectifyThreadArgs& args) {
  const auto [levels, warped, coding] = args;
  constexpr int32_t kInfinitelyFar = 100000;
  PlaneBuffer<int32_t> distances;
  RETURN_IF_FAILED(distances.assign(levels.width, levels.height, kInfinitelyFar));
  fillPlane(warped, 0);

  const std::array<int, 256> disparities = disparityTable(coding);
  const bool vertical = coding.vertical;
  for (int y = 0; y < levels.height; ++y) {
    for (int x = 0; x < levels.width; ++x) {
      const uint8_t level = levels.row(y)[x];
      const int disparity = disparities[level];
      // Along a horizontal baseline the smaller disparity is the nearer one, along a vertical one the larger.
      const int distance = vertical ? -disparity : disparity;
      const int right = std::clamp(vertical ? x : x - disparity, 1, levels.width - 2);
      const int bottom = std::clamp(vertical ? y - disparity : y, 1, levels.height - 2);
      for (int row = bottom - 1; row <= bottom; ++row) {
        int32_t* nearest = distances.row(row);
        for (int column = right - 1; column <= right; ++column) {
          if (nearest[column] <= distance) continue;
          nearest[column] = distance;
          warped.row(row)[column] = level;
        }
      }
    }
  }
  copyPlane(warped, levels);
  return Status::kOk;
}

void fillLevelHoles(Plane<uint8_t> levels) {
  for (int y = 1; y < levels.height - 1; ++y) {
    uint8_t* row = levels.row(y);
    for (int x = 1; x < levels.width - 1; ++x) {
      if (row[x] != 0) continue;
      const int sum = row[x - 1] + row[x + 1];
      row[x] = static_cast<uint8_t>(row[x - 1] != 0 && row[x + 1] != 0 ? sum / 2 : sum);
    }
  }
}

int meanLevel(Plane<const uint8_t> levels) {
  int64_t sum = 0;
  for (int y = 0; y < levels.height; ++y) sum += std::accumulate(levels.row(y), levels.row(y) + levels.width, 0);
  const int count = countPixels(levels, [](uint8_t level) { return level != 0; });
  return count == 0 ? 0 : static_cast<int>(sum / count);
}

}  // namespace zelvorin::fusion
