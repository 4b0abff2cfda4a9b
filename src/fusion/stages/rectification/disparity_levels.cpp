#include "fusion/stages/rectification/disparity_levels.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <numeric>

#include "fusion/frame_class.h"
#include "fusion/masks/mask.h"
#include "runtime/memory.h"
#include "runtime/numeric.h"

namespace zelvorin::fusion {
namespace {

constexpr int kOutlierShare = 30;       // one pixel in so many, at each end
constexpr uint8_t kDefaultLevel = 110;  // for a plane that is nearly all holes

using Histogram = std::array<int, 256>;

Histogram interiorHistogram(Plane<const uint8_t> levels) {
  constexpr int kWordBytes = sizeof(uint64_t);
  constexpr uint64_t kEveryByte = 0x0101010101010101;
  Histogram histogram = {};
  for (int y = 1; y < levels.height - 1; ++y) {
    const uint8_t* row = levels.row(y);
    for (int x = 1; x < levels.width - 1;) {
      // Levels come in long runs, and counting a word of them at once avoids a chain of increments of one counter.
      const bool wholeWord = x + kWordBytes < levels.width && loadUnaligned<uint64_t>(row + x) == row[x] * kEveryByte;
      if (wholeWord) {
        histogram[row[x]] += kWordBytes;
        x += kWordBytes;
      } else {
        for (const int end = std::min(x + kWordBytes, levels.width - 1); x < end; ++x) ++histogram[row[x]];
      }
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

// A level's bid for the pixels that it moves to. From the top: its distance (8 bits), the row it comes from (16) and
// the level itself. Of two claims the nearer wins, and of equally near ones the first in raster order.
using Claim = uint32_t;
constexpr Claim kNoClaim = 0xFFFFFF00;

constexpr Claim winnerOf(Claim earlier, Claim later) { return later >> 8 < earlier >> 8 ? later : earlier; }

// Each level claims a block of 2 x 2 pixels, and the claim is kept at the block's bottom right.
void stakeClaims(Plane<const uint8_t> levels, const LevelCoding& coding, Plane<Claim> claims) {
  const std::array<int, 256> disparities = disparityTable(coding);
  const bool vertical = coding.vertical;
  std::array<Claim, 256> claimOfLevel;
  for (Claim level = 0; level < 256; ++level) {
    // Along a horizontal baseline the smaller disparity is the nearer one, along a vertical one the larger.
    const int distance = std::abs(disparities[level] - disparities[vertical ? 255 : 0]);
    claimOfLevel[level] = static_cast<Claim>(distance) << 24 | level;
  }
  for (int y = 0; y < levels.height; ++y) {
    const uint8_t* row = levels.row(y);
    for (int x = 0; x < levels.width; ++x) {
      const int disparity = disparities[row[x]];
      const int right = std::clamp(vertical ? x : x - disparity, 1, levels.width - 2);
      const int bottom = std::clamp(vertical ? y - disparity : y, 1, levels.height - 2);
      Claim& held = claims.row(bottom)[right];
      held = winnerOf(held, claimOfLevel[row[x]] | static_cast<Claim>(y) << 8);
    }
  }
}

// The last row and column are never claimed, and are left alone.
void settleClaims(Plane<const Claim> claims, Plane<uint8_t> warped) {
  for (int y = 0; y < claims.height - 1; ++y) {
    const Claim* upper = claims.row(y);
    const Claim* lower = claims.row(y + 1);
    uint8_t* __restrict out = warped.row(y);
    for (int x = 0; x < claims.width - 1; ++x) {
      out[x] = static_cast<uint8_t>(winnerOf(winnerOf(upper[x], upper[x + 1]), winnerOf(lower[x], lower[x + 1])));
    }
  }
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
  PlaneBuffer<Claim> claims;
  RETURN_IF_FAILED(claims.assign(args.levels.width, args.levels.height, kNoClaim));
  stakeClaims(args.levels, args.coding, claims.view());
  fillPlane(args.warped, 0);
  withWideVectors([&] { settleClaims(claims.view(), args.warped); });
  copyPlane(args.warped, args.levels);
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
