#include "qel/features/gftt.h"

#include <algorithm>
#include <span>
#include <tuple>

#include "qel/error.h"
#include "qel/features/fast.h"
#include "qel/parallel.h"
#include "runtime/numeric.h"

namespace zelvorin::qel {
namespace {

// One axis of the searched region. It never holds the image's first or last pixel, and may be empty.
Range searchSpan(int start, int extent, int border, int length) {
  const int64_t end = std::min<int64_t>(int64_t{start} + extent - border, length - 1);
  const int64_t begin = std::max<int64_t>(int64_t{start} + border, 1);
  return begin < end ? Range{static_cast<int>(begin), static_cast<int>(end)} : Range{};
}

// An axis cut into cells, of which the last may be short.
struct CellAxis {
  Range span;
  int cellSize;

  int cellCount() const { return static_cast<int>(divideRoundingUp<int64_t>(span.size(), cellSize)); }
  Range cell(int index) const {
    const int start = span.start + index * cellSize;
    return {start, start + std::min(cellSize, span.end - start)};
  }
};

struct CornerGrid {
  const Mat& image;
  const FastDetector& detector;
  CellAxis columns;
  CellAxis rows;
  double density;  // corners wanted per pixel
  int minDistance;
};

// Equal scores keep the detector's order.
bool isStronger(const FastKeyPoint& a, const FastKeyPoint& b) {
  return std::tie(b.score, a.y, a.x) < std::tie(a.score, b.y, b.x);
}

// Moves the corners to keep to the front of `candidates` and returns them.
std::span<const FastKeyPoint> selectCorners(std::span<FastKeyPoint> candidates, size_t quota, int minDistance) {
  if (candidates.size() > quota) std::sort(candidates.begin(), candidates.end(), isStronger);
  size_t kept = 0;
  for (const FastKeyPoint candidate : candidates) {
    const auto isTooClose = [&](const FastKeyPoint& other) {
      const int64_t dx = candidate.x - other.x;
      const int64_t dy = candidate.y - other.y;
      return dx * dx + dy * dy <= int64_t{minDistance} * minDistance;
    };
    if (std::none_of(candidates.data(), candidates.data() + kept, isTooClose)) candidates[kept++] = candidate;
    if (kept == quota) break;
  }
  return candidates.first(kept);
}

// Each cell is searched as an image of its own, so its outer three pixels hold no corners.
void detectCellCorners(const CornerGrid& grid, Range cellRows, Vector<Point2f>& corners) {
  Vector<FastKeyPoint> candidates;
  for (int cellRow = cellRows.start; cellRow < cellRows.end; ++cellRow) {
    const Range rows = grid.rows.cell(cellRow);
    for (int cellColumn = 0; cellColumn < grid.columns.cellCount(); ++cellColumn) {
      const Range columns = grid.columns.cell(cellColumn);
      const int quota = truncateTo(grid.density * (static_cast<double>(columns.size()) * rows.size()));
      if (quota == 0) continue;
      detectFastCorners(grid.detector, Mat(grid.image, rows, columns), candidates);
      for (const FastKeyPoint& corner : selectCorners(candidates, quota, grid.minDistance)) {
        corners.push_back({static_cast<float>(columns.start + corner.x), static_cast<float>(rows.start + corner.y)});
      }
    }
  }
}

void detectInStripes(const CornerGrid& grid, int stripes, Vector<Point2f>& corners) {
  const auto firstCellRow = [&](int64_t stripe) { return static_cast<int>(grid.rows.cellCount() * stripe / stripes); };
  Vector<Vector<Point2f>> found(stripes);
  parallel_for(0, stripes, [&](int stripe) {
    detectCellCorners(grid, {firstCellRow(stripe), firstCellRow(stripe + 1)}, found[stripe]);
  });
  for (const Vector<Point2f>& stripe : found) corners.insert(corners.end(), stripe.begin(), stripe.end());
}

}  // namespace

void goodFeaturesToTrack_(Vector<Point2f>& corners, int maxCorners, const Mat& image, const Rect& roi, Size block_sz,
                          int threshold, int min_distance, int border) {
  FastDetector detector{.type = FastDetector::kCircle16, .threshold = threshold, .nonmax = true};
  makeOffsets(detector, image.step);
  QEL_ASSERT(min_distance > 0);
  QEL_ASSERT(!block_sz.empty() && border >= 0);
  corners.clear();

  const Rect region = roi.width == 0 || roi.height == 0 ? Rect{0, 0, image.cols, image.rows} : roi;
  const CellAxis columns{searchSpan(region.x, region.width, border, image.cols), block_sz.width};
  const CellAxis rows{searchSpan(region.y, region.height, border, image.rows), block_sz.height};
  const double area = static_cast<double>(columns.span.size()) * rows.span.size();
  if (area == 0 || maxCorners <= 0) return;
  corners.reserve(std::min(maxCorners, truncateTo(area)));

  constexpr double kPixelsPerStripe = 16384;
  const CornerGrid grid{image, detector, columns, rows, maxCorners / area, min_distance};
  const int stripes = getNumThreads() >= 2 ? std::min(roundTo(area / kPixelsPerStripe), rows.cellCount()) : 1;
  if (stripes >= 2) {
    detectInStripes(grid, stripes, corners);
  } else {
    detectCellCorners(grid, {0, rows.cellCount()}, corners);
  }
}

}  // namespace zelvorin::qel
