#include "align/warp/flow_remap.h"

#include <algorithm>
#include <cmath>

#include "runtime/bands.h"

namespace zelvorin::align {
namespace {

constexpr int kUnitWeight = 128;
constexpr int kValidRectInset = 4;
constexpr float kOutlierRatio = 5;

void remapByFlowTask(Plane<const uint8_t> src, Plane<uint8_t> dst, Plane<const float> flowX, Plane<const float> flowY,
                     ImageRect area) {
  const auto lastX = static_cast<float>(src.width - 2);
  const auto lastY = static_cast<float>(src.height - 2);
  for (int y = area.top; y < area.bottom; ++y) {
    const float* offsetsX = flowX.row(y);
    const float* offsetsY = flowY.row(y);
    uint8_t* out = dst.row(y);
    for (int x = area.left; x < area.right; ++x) {
      const float sourceX = offsetsX[x] + x;
      const float sourceY = offsetsY[x] + y;
      if (!(sourceX >= 1 && sourceY >= 1 && sourceX <= lastX && sourceY <= lastY)) continue;  // NaN too

      const int column = static_cast<int>(sourceX);
      const int row = static_cast<int>(sourceY);
      const int across = static_cast<int>((sourceX - column) * kUnitWeight);
      const int down = static_cast<int>((sourceY - row) * kUnitWeight);
      const uint8_t* upper = src.row(row) + column;
      const uint8_t* lower = upper + src.stride;
      const int left = upper[0] * kUnitWeight + (lower[0] - upper[0]) * down;
      const int right = upper[1] * kUnitWeight + (lower[1] - upper[1]) * down;
      out[x] = static_cast<uint8_t>((left * kUnitWeight + (right - left) * across) >> 14);
    }
  }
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
