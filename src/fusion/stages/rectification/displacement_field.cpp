#include "fusion/stages/rectification/displacement_field.h"

#include <algorithm>
#include <array>

#include "runtime/bands.h"
#include "runtime/wide_vectors.h"

namespace zelvorin::fusion {
namespace {

using calib::Point2f;

// The square of four entries that a position falls into, or else the nearest one, from which it then extrapolates.
struct Cell {
  // `limit` is the last column and row at which a cell may start. In this order the clamps take a NaN to 0.
  Cell(Point2f position, Point2f limit)
      : column(static_cast<int>(std::min(std::max(0.0f, position.x), limit.x))),
        row(static_cast<int>(std::min(std::max(0.0f, position.y), limit.y))),
        across(position.x - static_cast<float>(column)),
        down(position.y - static_cast<float>(row)) {}

  template <typename ValueAt>
  float interpolate(const ValueAt& valueAt) const {
    const auto alongRow = [&](int y) {
      const float first = valueAt(column, y);
      return first + (valueAt(column + 1, y) - first) * across;
    };
    const float upper = alongRow(row);
    return upper + (alongRow(row + 1) - upper) * down;
  }

  int column;
  int row;
  float across;
  float down;
};

Point2f insetCorner(int width, int height, int columns, int rows) {
  return {static_cast<float>(width - columns), static_cast<float>(height - rows)};
}

void takeLevels(Plane<const uint8_t> viewLevels, std::span<const Point2f> positions, uint8_t* __restrict levels) {
  const Point2f end = insetCorner(viewLevels.width, viewLevels.height, 0, 0);
  for (size_t x = 0; x < positions.size(); ++x) {
    const Point2f position = positions[x];
    // Positions are truncated, so those just left of or above the view count as inside.
    if (levels[x] != 0 && position.x > -1 && position.x < end.x && position.y > -1 && position.y < end.y) {
      levels[x] = viewLevels.at(static_cast<int>(position.x), static_cast<int>(position.y));
    }
  }
}

void addDisparity(const DisparityMap map, std::span<Point2f> positions) {
  const Point2f limit = insetCorner(map.levels.width, map.levels.height, 2, 2);
  const auto disparityAt = [&](int x, int y) { return map.levels.row(y)[x] * map.perLevel + map.offset; };
  for (Point2f& position : positions) {
    const float disparity = map.perLevel == 0 ? map.offset : Cell(position, limit).interpolate(disparityAt);
    (map.vertical ? position.y : position.x) += disparity;
  }
}

void widenToInsidePixels(calib::Size view, std::span<const Point2f> positions, int y, InclusiveRect& inside) {
  const Point2f end = insetCorner(view.width, view.height, 2, 3);
  const auto isInside = [&](Point2f p) { return p.x >= 1 && p.x < end.x && p.y >= 1 && p.y < end.y; };
  const auto first = std::find_if(positions.begin(), positions.end(), isInside);
  if (first == positions.end()) return;
  const auto afterLast = std::find_if(positions.rbegin(), positions.rend(), isInside).base();
  inside = {std::min(inside.left, static_cast<int>(first - positions.begin())), std::min(inside.top, y),
            std::max(inside.right, static_cast<int>(afterLast - positions.begin()) - 1), std::max(inside.bottom, y)};
}

void writeDisplacements(const FieldJob& job, std::span<const Point2f> positions, int y) {
  const float* mapX = job.toNarrower.x.data;
  const float* mapY = job.toNarrower.y.data;
  const auto stride = static_cast<int>(job.toNarrower.x.stride);
  const Point2f limit = insetCorner(job.toNarrower.x.width, job.toNarrower.x.height, 2, 3);
  const float scale = job.narrowerScale;
  float* __restrict fieldX = job.field.x.row(y);
  float* __restrict fieldY = job.field.y.row(y);
  for (int x = 0; x < std::ssize(positions); ++x) {
    const Cell cell(positions[x], limit);
    const auto sample = [&](const float* map) {
      return cell.interpolate([&](int column, int row) { return map[row * stride + column]; });
    };
    fieldX[x] = scale * sample(mapX) - static_cast<float>(x);
    fieldY[x] = scale * sample(mapY) - static_cast<float>(y);
  }
}

}  // namespace

Status rectifyBandTask(const FieldJob& job, RowRange rows, InclusiveRect& inside) {
  Buffer<Point2f> positions;
  RETURN_IF_FAILED(positions.allocate(job.field.x.width));
  for (int y = rows.begin; y < rows.end; ++y) {
    job.inverseMap.row(y, positions);
    withWideVectors([&] {
      takeLevels(job.viewLevels, positions, job.cropLevels.row(y));
      addDisparity(job.disparity, positions);
      widenToInsidePixels(job.toNarrower.size(), positions, y, inside);
      writeDisplacements(job, positions, y);
    });
  }
  return Status::kOk;
}

Status computeDisplacementField(const FieldJob& job, TaskPool* pool, InclusiveRect& inside) {
  inside = {job.field.x.width, job.field.x.height, 0, 0};
  std::array<InclusiveRect, kBandCount> insides;
  std::array<Status, kBandCount> statuses;
  insides.fill(inside);
  runTasks(pool, kBandCount, [&](int band) {
    statuses[band] = rectifyBandTask(job, proportionalBand(job.field.x.rows(), band), insides[band]);
  });

  for (int band = 0; band < kBandCount; ++band) {
    RETURN_IF_FAILED(statuses[band]);
    const InclusiveRect& own = insides[band];
    inside = {std::min(inside.left, own.left), std::min(inside.top, own.top), std::max(inside.right, own.right),
              std::max(inside.bottom, own.bottom)};
  }
  return Status::kOk;
}

}  // namespace zelvorin::fusion
