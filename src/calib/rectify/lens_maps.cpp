/*
 * Fills, for each pixel of an ideal rotated view, the position in the camera image to sample. An
 * inverse matrix turns the pixel into a ray, which is scaled to depth 1, distorted radially and
 * put through the camera's intrinsics. The optional mask is then read off the finished map rows.
 */
#include "calib/rectify/lens_maps.h"

#include "runtime/bands.h"
#include "runtime/wide_vectors.h"

namespace zelvorin::calib {
namespace {

Mat3f cameraMatrix(const Projection& p) { return {p[0], p[1], p[2], p[4], p[5], p[6], p[8], p[9], p[10]}; }

// The records come by value, so that the compiler knows that the stores leave them alone.
void fillMapRow(Intrinsics camera, Distortion lens, Mat3f pixelToRay, FloatMaps maps, int row) {
  // This is the ray of column 0. Column `col` adds `col` times the matrix's first column, entries
  // 0, 3 and 6. Multiplying afresh, rather than adding step by step, keeps rounding errors from
  // piling up along the row.
  const Vec3f start = mat3fMulVec(pixelToRay, {0, static_cast<float>(row), 1});
  float* mapX = maps.x.row(row);
  float* mapY = maps.y.row(row);
  for (int col = 0; col < maps.x.width; ++col) {
    const auto steps = static_cast<float>(col);
    const float inverseDepth = 1 / (start[2] + pixelToRay[6] * steps);
    const float x = (start[0] + pixelToRay[0] * steps) * inverseDepth;
    const float y = (start[1] + pixelToRay[3] * steps) * inverseDepth;
    const float factor = lens.radialFactor(x, y);
    mapX[col] = camera.cx + camera.fx * x * factor;
    mapY[col] = camera.cy + camera.fy * y * factor;
  }
}

void fillMaskRow(ConstFloatMaps maps, Size source, Plane<uint8_t> mask, int row) {
  const float lastX = static_cast<float>(source.width) - 1, lastY = static_cast<float>(source.height) - 1;
  const float* mapX = maps.x.row(row);
  const float* mapY = maps.y.row(row);
  uint8_t* out = mask.row(row);
  for (int col = 0; col < mask.width; ++col) {
    // With a width of 640, 639 is inside and 639.5 is not. A NaN fails its comparisons and gives
    // 0.
    const bool inside = (mapX[col] >= 0) & (mapX[col] <= lastX) & (mapY[col] >= 0) & (mapY[col] <= lastY);
    out[col] = inside ? 255 : 0;
  }
}

// The mask may be empty.
void buildMaps(const RotatedView& view, const Mat3f& pixelToRay, FloatMaps maps, Size source, Plane<uint8_t> mask) {
  runBands(maps.x.rows(), [&](RowRange band) {
    withWideVectors([&] {
      for (int row = band.begin; row < band.end; ++row) {
        fillMapRow(view.camera, view.lens, pixelToRay, maps, row);
        // Reads the map row written just above, so it has to come second.
        if (!mask.empty()) fillMaskRow(maps, source, mask, row);
      }
    });
  });
}

}  // namespace

void buildMapThreaded(const RotatedView& view, FloatMaps maps) {
  // With an empty mask the source size is not read.
  buildMaps(view, mat3fMul(mat3fInverse(view.rotation), mat3fInverse(cameraMatrix(view.projection))), maps, {}, {});
}

void buildRectifyMapThreaded(const RotatedView& view, Size source, FloatMaps maps, Plane<uint8_t> mask) {
  buildMaps(view, mat3fInverse(mat3fMul(cameraMatrix(view.projection), view.rotation)), maps, source, mask);
}

}  // namespace zelvorin::calib
