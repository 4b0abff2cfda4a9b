#include "align/warp/flow_remap.h"

#include <algorithm>
#include <cmath>

#include "runtime/bands.h"
#include "runtime/byte_pairs.h"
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

// The largest magnitude that is not an outlier, by the middle row as it is now. A NaN there counts as 0.
float outlierLimit(Plane<const float> map) {
  const float* middle = map.row(map.height / 2);
  float largest = 0;
  for (int x : {0, map.width / 2, map.width - 1}) largest = std::max(largest, std::abs(middle[x]));
  return kOutlierRatio * largest;
}

// Only the first edge that the sample crosses moves.
void excludeIfOutside(ImageRect& valid, int x, int y, float sourceX, float sourceY, const ImageRect& image) {
  if (sourceY < 1) {
    valid.top = std::max(valid.top, y);
  } else if (sourceX < 1) {
    valid.left = std::max(valid.left, x);
  } else if (sourceY > image.bottom - 2) {
    valid.bottom = std::min(valid.bottom, y);
  } else if (sourceX > image.right - 2) {
    valid.right = std::min(valid.right, x);
  }
}

ImageRect cleanAndBound(Plane<float> mapX, Plane<float> mapY, Plane<const uint8_t> mask) {
  const ImageRect image = mapX.bounds();
  ImageRect valid = image;
  float limitX = outlierLimit(mapX);
  float limitY = outlierLimit(mapY);
  for (int y = 0; y < image.bottom; ++y) {
    float* offsetsX = mapX.row(y);
    float* offsetsY = mapY.row(y);
    const int maskWidth = y < mask.height ? mask.width : 0;
    for (int x = 0; x < image.right; ++x) {
      if (x < maskWidth && mask.at(x, y) != 0 && std::abs(offsetsX[x]) <= limitX && std::abs(offsetsY[x]) <= limitY) {
        excludeIfOutside(valid, x, y, offsetsX[x] + x, offsetsY[x] + y, image);
        continue;
      }
      offsetsX[x] = offsetsY[x] = 0;
      if (y == image.bottom / 2) {  // a reference that is zeroed counts as 0 from here on
        limitX = outlierLimit(mapX);
        limitY = outlierLimit(mapY);
      }
    }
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
  const ImageRect valid = mapX.empty() ? mapX.bounds() : cleanAndBound(mapX, mapY, mask);
  return {valid.left + kValidRectInset, valid.top + kValidRectInset, valid.right - kValidRectInset,
          valid.bottom - kValidRectInset};
}

}  // namespace zelvorin::align
