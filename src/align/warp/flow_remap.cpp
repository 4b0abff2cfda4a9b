#include "align/warp/flow_remap.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <utility>

#include "runtime/bands.h"
#include "runtime/byte_pairs.h"
#include "runtime/independent_iterations.h"
#include "runtime/numeric.h"
#include "runtime/wide_vectors.h"

namespace zelvorin::align {
namespace {

constexpr int kUnitWeight = 128;
constexpr int kValidRectInset = 4;
constexpr float kOutlierRatio = 5;

// Fetching pixels from scattered places does not vectorise, so a run of a row passes through three loops, and only the
// middle one, which does nothing else, is scalar.
class RemapRun {
 public:
  static constexpr int kLength = 256;

  RemapRun(Plane<const uint8_t> src, int count) : src_(src), count_(count) {}

  void locate(int left, int y, const float* flowX, const float* flowY) {
    const auto lastX = static_cast<float>(src_.width - 2);
    const auto lastY = static_cast<float>(src_.height - 2);
    for (int i = 0; i < count_; ++i) {
      const float wantedX = flowX[i] + (left + i);
      const float wantedY = flowY[i] + y;
      const bool inside = (wantedX >= 1) & (wantedY >= 1) & (wantedX <= lastX) & (wantedY <= lastY);  // not NaN either
      const float sourceX = inside ? wantedX : 0.0f;
      const float sourceY = inside ? wantedY : 0.0f;
      column_[i] = static_cast<int32_t>(sourceX);
      row_[i] = static_cast<int32_t>(sourceY);
      across_[i] = static_cast<int32_t>((sourceX - column_[i]) * kUnitWeight);
      down_[i] = static_cast<int32_t>((sourceY - row_[i]) * kUnitWeight);
    }
  }

  void fetch() {
#pragma GCC unroll 4
    for (int i = 0; i < count_; ++i) {
      const uint8_t* corner = src_.row(row_[i]) + column_[i];
      upper_[i] = loadUnaligned<BytePair>(corner);
      lower_[i] = loadUnaligned<BytePair>(corner + src_.stride);
    }
  }

  void interpolate(uint8_t* __restrict out) const {
    for (int i = 0; i < count_; ++i) {
      const int left = firstOf(upper_[i]) * kUnitWeight + (firstOf(lower_[i]) - firstOf(upper_[i])) * down_[i];
      const int right = secondOf(upper_[i]) * kUnitWeight + (secondOf(lower_[i]) - secondOf(upper_[i])) * down_[i];
      const auto sample = static_cast<uint8_t>((left * kUnitWeight + (right - left) * across_[i]) >> 14);
      const uint8_t previous = out[i];
      out[i] = column_[i] != 0 ? sample : previous;
    }
  }

 private:
  const Plane<const uint8_t> src_;
  const int count_;
  int32_t column_[kLength];  // 0 for a pixel without a sample
  int32_t row_[kLength];
  int32_t across_[kLength];
  int32_t down_[kLength];
  BytePair upper_[kLength];
  BytePair lower_[kLength];
};

void remapByFlowTask(Plane<const uint8_t> src, Plane<uint8_t> dst, Plane<const float> flowX, Plane<const float> flowY,
                     ImageRect area) {
  if (src.width < 2 || src.height < 2) return;
  withWideVectors([&] {
    for (int y = area.top; y < area.bottom; ++y) {
      for (int x = area.left; x < area.right; x += RemapRun::kLength) {
        RemapRun run(src, std::min(RemapRun::kLength, area.right - x));
        run.locate(x, y, flowX.row(y) + x, flowY.row(y) + x);
        run.fetch();
        run.interpolate(dst.row(y) + x);
      }
    }
  });
}

constexpr std::array<int, 3> referenceColumns(int width) { return {0, width / 2, width - 1}; }

// The largest magnitude that is not an outlier, by the middle row as it is now. A NaN there counts as 0.
float outlierLimit(Plane<const float> map) {
  const float* middle = map.row(map.height / 2);
  float largest = 0;
  for (int x : referenceColumns(map.width)) largest = std::max(largest, std::abs(middle[x]));
  return kOutlierRatio * largest;
}

// One row of the two maps, and of the mask that says where they hold a flow.
struct FlowRow {
  float* offsetsX;
  float* offsetsY;
  const uint8_t* mask;
  int y;
};

// Zeroes the masked flow and the outliers in some columns, and narrows `valid` where the rest leaves the image.
void cleanColumns(FlowRow row, RowRange columns, float limitX, float limitY, ImageRect image, ImageRect& valid) {
  auto [left, top, right, bottom] = valid;
  INDEPENDENT_ITERATIONS
  for (int x = columns.begin; x < columns.end; ++x) {
    const float offsetX = row.offsetsX[x];
    const float offsetY = row.offsetsY[x];
    const float sizeX = std::abs(offsetX), sizeY = std::abs(offsetY);
    const bool kept = (row.mask[x] != 0) & (sizeX <= limitX) & (sizeY <= limitY);
    row.offsetsX[x] = kept ? offsetX : 0;
    row.offsetsY[x] = kept ? offsetY : 0;

    // Only the first edge that the sample crosses moves.
    const bool pastTop = offsetY + row.y < 1;
    const bool pastLeft = offsetX + x < 1;
    const bool pastBottom = offsetY + row.y > image.bottom - 2;
    const bool pastRight = offsetX + x > image.right - 2;
    // As masks, because the compiler vectorises no minimum or maximum that depends on a condition.
    const auto allBitsIf = [&](bool crosses) { return -static_cast<int>(kept & crosses); };
    top = std::max(top, row.y & allBitsIf(pastTop));
    left = std::max(left, x & allBitsIf(!pastTop & pastLeft));
    bottom = std::min(bottom, row.y | (INT_MAX & ~allBitsIf(!pastTop & !pastLeft & pastBottom)));
    right = std::min(right, x | (INT_MAX & ~allBitsIf(!pastTop & !pastLeft & !pastBottom & pastRight)));
  }
  valid = {left, top, right, bottom};
}

ImageRect cleanAndBound(Plane<float> mapX, Plane<float> mapY, Plane<const uint8_t> mask) {
  const ImageRect image = mapX.bounds();
  ImageRect valid = image;
  for (int y = 0; y < image.bottom; ++y) {
    const int maskWidth = y < mask.height ? std::min(mask.width, image.right) : 0;
    const FlowRow row = {mapX.row(y), mapY.row(y), maskWidth > 0 ? mask.row(y) : nullptr, y};
    // A reference that is zeroed counts as 0 from there on, so the limits are taken anew after each one's column.
    int done = 0;
    for (const int reference : referenceColumns(image.right)) {
      const int end = std::min(reference + 1, maskWidth);
      cleanColumns(row, {std::exchange(done, end), end}, outlierLimit(mapX), outlierLimit(mapY), image, valid);
    }
    for (float* offsets : {row.offsetsX, row.offsetsY}) std::fill(offsets + done, offsets + image.right, 0);
  }
  return valid;
}

}  // namespace

void remapByFlow(const PlanarImage& src, const PlanarImage& dst, Plane<const float> flowX, Plane<const float> flowY,
                 const ImageRect* rect, TaskPool* pool) {
  ImageRect area = rect != nullptr ? *rect : src.bounds();
  for (const ImageRect& bounds : {src.bounds(), dst.bounds(), flowX.bounds(), flowY.bounds()}) {
    area = clipTo(area, bounds);
  }
  runTasks(pool, kBandCount, [&](int index) {
    const RowRange band = proportionalBand(area.rows(), index);
    remapByFlowTask(src.luma(), dst.luma(), flowX, flowY, {area.left, band.begin, area.right, band.end});
  });
}

ImageRect findValidWarpRect(Plane<float> mapX, Plane<float> mapY, Plane<const uint8_t> mask) {
  assert(mapX.bounds() == mapY.bounds());
  ImageRect valid = mapX.bounds();
  if (!mapX.empty()) withWideVectors([&] { valid = cleanAndBound(mapX, mapY, mask); });
  return {valid.left + kValidRectInset, valid.top + kValidRectInset, valid.right - kValidRectInset,
          valid.bottom - kValidRectInset};
}

}  // namespace zelvorin::align
