/*
 * Computes, for each pixel of the field, how far away its counterpart in the narrower image lies.
 * Every row starts as positions in the view, taken from the inverse map; the disparity then shifts
 * them in place, and the maps to the narrower image turn them into targets, from which the pixel's
 * own coordinates are subtracted. On the way the view's levels are copied to the crop, and the
 * bounds of the pixels that stay clear of the view's edges are gathered. Bands of rows run as
 * separate tasks, each with its own buffer, status and bounds, which are merged at the end.
 */
#include "fusion/stages/rectification/displacement_field.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

#include "runtime/bands.h"
#include "runtime/wide_vectors.h"

namespace zelvorin::fusion {
namespace {

using calib::Point2f;

// Rows are worked through in runs of this many pixels, whose scratch fits the stack.
constexpr int kRunLength = 256;
using RunValues = std::array<float, kRunLength>;

// For each position of a run, the square of four entries that it falls into, or else the nearest one, from which it
// then extrapolates. Only fetching the entries is left to scalar code.
class Cells {
 public:
  // `limit` is the last column and row at which a cell may start.
  Cells(std::span<const Point2f> positions, Point2f limit, ptrdiff_t stride)
      : count_(static_cast<int>(positions.size())), stride_(static_cast<int>(stride)) {
    const int count = count_;
    const int rowStride = stride_;
    for (int i = 0; i < count; ++i) {
      // In this order the clamps take a NaN to 0.
      const int column = static_cast<int>(std::min(std::max(0.0f, positions[i].x), limit.x));
      // The limit is applied last, so it must not be negative, or the cell would start before the
      // plane. A NaN gets a valid cell, but its share below stays NaN and so does the result.
      const int row = static_cast<int>(std::min(std::max(0.0f, positions[i].y), limit.y));
      offsets_[i] = row * rowStride + column;
      // Measured from the clamped cell, so it may leave the range 0 to 1. With a limit of 98,
      // position 10.75 gives column 10 and 0.75, while 99.5 gives column 98 and 1.5, which
      // extrapolates.
      across_[i] = positions[i].x - static_cast<float>(column);
      down_[i] = positions[i].y - static_cast<float>(row);
    }
  }

  template <typename T, typename ValueOf>
  void interpolate(const T* entries, ValueOf valueOf, RunValues& values) const {
    T upper[kRunLength][2];
    T lower[kRunLength][2];
    for (int i = 0; i < count_; ++i) {
      // Offsets and stride count entries of T, not bytes. Both neighbours in a row are fetched
      // together, which leaves the loop below free of indirect reads.
      std::memcpy(upper[i], entries + offsets_[i], sizeof(upper[i]));
      std::memcpy(lower[i], entries + offsets_[i] + stride_, sizeof(lower[i]));
    }
    const auto mix = [](float from, float to, float share) { return from + (to - from) * share; };
    for (int i = 0; i < count_; ++i) {
      values[i] = mix(mix(valueOf(upper[i][0]), valueOf(upper[i][1]), across_[i]),
                      mix(valueOf(lower[i][0]), valueOf(lower[i][1]), across_[i]), down_[i]);
    }
  }

 private:
  int count_;
  int stride_;
  std::array<int, kRunLength> offsets_;
  RunValues across_;
  RunValues down_;
};

// An inset of 2 gives the last start whose cell still has a second column or row: 98 for a width
// of 100. An inset of 3 also keeps the cell off the last row, and 0 gives the plain exclusive end.
Point2f insetCorner(int width, int height, int columns, int rows) {
  return {static_cast<float>(width - columns), static_cast<float>(height - rows)};
}

void takeLevels(Plane<const uint8_t> viewLevels, std::span<const Point2f> run, uint8_t* __restrict levels) {
  const Point2f end = insetCorner(viewLevels.width, viewLevels.height, 0, 0);
  const int count = static_cast<int>(run.size());
  const int stride = static_cast<int>(viewLevels.stride);
  int offsets[kRunLength];
  uint8_t takes[kRunLength];
  for (int i = 0; i < count; ++i) {
    const float x = run[i].x, y = run[i].y;
    // Positions are truncated, so those just left of or above the view count as inside.
    const bool inside = (x > -1) & (x < end.x) & (y > -1) & (y < end.y);
    // Outside positions, NaN among them since it fails every comparison, read entry 0 instead.
    // That keeps the fetch below within the plane without a branch, and the value is then dropped.
    offsets[i] = static_cast<int>(inside ? y : 0) * stride + static_cast<int>(inside ? x : 0);
    takes[i] = inside;
  }
  uint8_t found[kRunLength];
  for (int i = 0; i < count; ++i) found[i] = viewLevels.data[offsets[i]];
  // The crop's levels are input as well as output: one that is 0 stays 0, and one outside the view
  // keeps its value. A held 255 where the view has 90 becomes 90, and where the view has a hole it
  // becomes 0.
  for (int i = 0; i < count; ++i) levels[i] = ((takes[i] != 0) & (levels[i] != 0)) ? found[i] : levels[i];
}

void addDisparity(const DisparityMap map, std::span<Point2f> run) {
  RunValues disparities;
  // A constant disparity never touches the levels, so their plane may be empty here.
  if (map.perLevel == 0) {
    disparities.fill(map.offset);
  } else {
    const Cells cells(run, insetCorner(map.levels.width, map.levels.height, 2, 2), map.levels.stride);
    // Levels become pixels before they are mixed. With 0.25 per level and an offset of -10, a
    // position midway between levels 40 and 48 is moved by 1. Level 0 gets no special treatment
    // and counts as the offset.
    cells.interpolate(
        map.levels.data, [map](uint8_t level) { return level * map.perLevel + map.offset; }, disparities);
  }
  float Point2f::*const axis = map.vertical ? &Point2f::y : &Point2f::x;
  // Only now may the positions change, since the lookup above needs them unshifted.
  for (size_t i = 0; i < run.size(); ++i) run[i].*axis += disparities[i];
}

void widenToInsidePixels(calib::Size view, std::span<const Point2f> positions, int y, InclusiveRect& inside) {
  // These are the insets of the cells in writeDisplacements, so a position that counts as inside
  // is interpolated there and not extrapolated.
  const Point2f end = insetCorner(view.width, view.height, 2, 3);
  const auto isInside = [&](Point2f p) { return p.x >= 1 && p.x < end.x && p.y >= 1 && p.y < end.y; };
  const auto first = std::find_if(positions.begin(), positions.end(), isInside);
  if (first == positions.end()) return;
  // The base of a reverse iterator lies one past its element, hence the -1 below. Only the
  // outermost inside pixels count; those between them may lie outside.
  const auto afterLast = std::find_if(positions.rbegin(), positions.rend(), isInside).base();
  inside = {std::min(inside.left, static_cast<int>(first - positions.begin())), std::min(inside.top, y),
            std::max(inside.right, static_cast<int>(afterLast - positions.begin()) - 1), std::max(inside.bottom, y)};
}

// The run starts at pixel (left, y).
void writeDisplacements(const RectifyBandJob& job, std::span<const Point2f> run, int left, int y) {
  const calib::ConstFloatMaps maps = job.toNarrower;
  // One set of offsets serves both maps, so they must share size and stride.
  const Cells cells(run, insetCorner(maps.x.width, maps.x.height, 2, 3), maps.x.stride);
  RunValues targetX;
  RunValues targetY;
  cells.interpolate(maps.x.data, std::identity(), targetX);
  cells.interpolate(maps.y.data, std::identity(), targetY);

  const float scale = job.narrowerScale;
  float* __restrict fieldX = job.field.x.row(y) + left;
  float* __restrict fieldY = job.field.y.row(y) + left;
  for (int i = 0; i < static_cast<int>(run.size()); ++i) {
    // The target is scaled to the field's size first: at scale 0.5, a target of 620 for pixel 300
    // gives 310 - 300 = 10.
    fieldX[i] = scale * targetX[i] - static_cast<float>(left + i);
    fieldY[i] = scale * targetY[i] - static_cast<float>(y);
  }
}

}  // namespace

Status rectifyBandTask(const RectifyBandJob& job, RowRange rows, InclusiveRect& inside) {
  Buffer<Point2f> positions;
  RETURN_IF_FAILED(positions.allocate(job.field.x.width));
  for (int y = rows.begin; y < rows.end; ++y) {
    job.inverseMap.row(y, positions);
    withWideVectors([&] {
      for (int left = 0; left < positions.count(); left += kRunLength) {
        const std::span run(&positions[left], std::min(kRunLength, positions.count() - left));
        // The order matters: the levels belong to the unshifted positions, which addDisparity then
        // overwrites.
        takeLevels(job.viewLevels, run, job.cropLevels.row(y) + left);
        addDisparity(job.disparity, run);
        writeDisplacements(job, run, left, y);
      }
      // Runs once per row, after all its runs, and so sees the shifted positions.
      widenToInsidePixels(job.toNarrower.size(), positions, y, inside);
    });
  }
  return Status::kOk;
}

Status computeDisplacementField(const RectifyBandJob& job, TaskPool* pool, InclusiveRect& inside) {
  inside = {job.field.x.width, job.field.x.height, 0, 0};
  std::array<InclusiveRect, kSliceCount> insides;
  std::array<Status, kSliceCount> statuses;
  // A band without inside pixels leaves these inverted bounds as they are, and they then change
  // nothing in the merge.
  insides.fill(inside);
  runTasks(pool, kSliceCount, [&](int band) {
    statuses[band] = rectifyBandTask(job, proportionalBand(job.field.x.rows(), band, kSliceCount), insides[band]);
  });

  for (int band = 0; band < kSliceCount; ++band) {
    // The first failed band ends the merge, so `inside` is only meaningful when the status is kOk.
    RETURN_IF_FAILED(statuses[band]);
    const InclusiveRect& own = insides[band];
    inside = {std::min(inside.left, own.left), std::min(inside.top, own.top), std::max(inside.right, own.right),
              std::max(inside.bottom, own.bottom)};
  }
  return Status::kOk;
}

}  // namespace zelvorin::fusion
