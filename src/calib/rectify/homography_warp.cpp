/*
 * Resamples float maps and 8-bit images through a homography that takes destination pixels to
 * source positions. walkDestination splits the destination into rows and short runs, SourcePoints
 * steps the homogeneous coordinates along each row, and a visitor turns every run into samples.
 * Maps are interpolated in float, images of one or three channels in fixed point, and other
 * channel counts in float. buildRectifyMaps composes the opposite mapping, hands it back to its
 * caller and inverts it for sampling.
 */
#include "calib/rectify/homography_warp.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "calib/rectify/row_runs.h"
#include "runtime/numeric.h"

namespace zelvorin::calib {
namespace {

// With less perspective than this along a row, the depth of its first pixel serves all of it.
constexpr double kFlatRowLimit = 1e-7;

// One pixel is 4096 units: the lower 12 bits of a position are the weight, the bits above them the
// pixel.
constexpr int kFractionBits = 12;
constexpr int kFixedOne = 1 << kFractionBits;
constexpr int kFractionMask = kFixedOne - 1;

Mat3f toFloat(const Mat3d& matrix) {
  Mat3f single;
  std::transform(matrix.begin(), matrix.end(), single.begin(), [](double entry) { return static_cast<float>(entry); });
  return single;
}

bool hasFlatRows(const Mat3f& h) { return std::abs(h[6]) < kFlatRowLimit; }

Mat3f withFlatRowsExact(Mat3f h) {
  if (hasFlatRows(h)) h[6] = 0;
  return h;
}

// The homogeneous source points of a destination row, run by run. They are running sums, whose rounding is part of
// the result.
class SourcePoints {
 public:
  // Moving one column to the right adds the first column of the matrix, hence h[0], h[3] and h[6].
  SourcePoints(const Vec3f& first, const Mat3f& h) : next_(first), step_{h[0], h[3], h[6]} {}

  // Continues where the last call stopped, so a row's runs must be taken from left to right. count
  // must not exceed kRunLength.
  void advance(int count) {
    auto [nextX, nextY, nextZ] = next_;
    for (int i = 0; i < count; ++i, nextX += step_[0], nextY += step_[1], nextZ += step_[2]) {
      x[i] = nextX;
      y[i] = nextY;
      z[i] = nextZ;
    }
    next_ = {nextX, nextY, nextZ};
  }

  float x[kRunLength];
  float y[kRunLength];
  float z[kRunLength];

 private:
  Vec3f next_;
  const Vec3f step_;
};

// Calls visit(run, points) for every run of a destination of this size.
template <typename Visitor>
void walkDestination(Size size, const Mat3f& h, const WarpOptions& options, TaskPool* pool, const Visitor& visit) {
  const Mat3f steps = options.channels == 1 || options.channels == 3 ? withFlatRowsExact(h) : h;
  forEachRowInBands(pool, {0, size.height}, [&](int y) {
    const Vec3f first{-static_cast<float>(options.offsetX), static_cast<float>(int64_t{y} - options.offsetY), 1};
    // Each row starts from its own product with the full matrix, so rounding does not carry over
    // between rows and bands can run in any order. Only the steps are flattened.
    SourcePoints points(mat3fMulVec(h, first), steps);
    forEachRun(y, size.width, [&](RowRun run) {
      points.advance(run.length);
      visit(run, points);
    });
  });
}

float bilinear(float topLeft, float topRight, float bottomLeft, float bottomRight, float across, float down) {
  const float top = topLeft + (topRight - topLeft) * across;
  const float bottom = bottomLeft + (bottomRight - bottomLeft) * across;
  return top + (bottom - top) * down;
}

// The cells of a plane that one run samples, and the weights inside them.
struct MapCells {
  // The weights come from the position before the clamp: in a plane 640 wide, u = 700.25 gives
  // column 638 and weight 0.25. Taking the minimum last keeps the cell inside even when firstCell
  // exceeds size - 2, provided the plane has two rows and columns.
  MapCells(const SourcePoints& points, int runLength, Size size, int firstCell) : length(runLength) {
    for (int i = 0; i < length; ++i) {
      const float inverseDepth = 1 / points.z[i];
      const float u = points.x[i] * inverseDepth, v = points.y[i] * inverseDepth;
      const int wholeU = truncateTo(u), wholeV = truncateTo(v);
      across[i] = u - static_cast<float>(wholeU);
      down[i] = v - static_cast<float>(wholeV);
      col[i] = std::min(std::max(wholeU, firstCell), size.width - 2);
      row[i] = std::min(std::max(wholeV, firstCell), size.height - 2);
    }
  }

  // Gathers all corners first and blends afterwards, which keeps the scattered reads out of the
  // arithmetic loop.
  void sample(Plane<const float> plane, float* out) const {
    float top[2 * kRunLength], bottom[2 * kRunLength];
    for (int i = 0; i < length; ++i) {
      const float* cell = plane.row(row[i]) + col[i];
      std::memcpy(top + 2 * i, cell, 2 * sizeof(float));
      std::memcpy(bottom + 2 * i, cell + plane.stride, 2 * sizeof(float));
    }
    for (int i = 0; i < length; ++i) {
      out[i] = bilinear(top[2 * i], top[2 * i + 1], bottom[2 * i], bottom[2 * i + 1], across[i], down[i]);
    }
  }

  int length;
  int32_t col[kRunLength];
  int32_t row[kRunLength];
  float across[kRunLength];
  float down[kRunLength];
};

// The source positions of one run with kFractionBits fractional bits.
struct FixedPositions {
  // Dropping the fraction of the scale affects the result: at z = 1.5 it is 2730, and x = 3 gives
  // 8190, just short of 2 pixels.
  FixedPositions(const SourcePoints& points, int length) {
    for (int i = 0; i < length; ++i) {
      const auto scale = static_cast<float>(truncateTo(kFixedOne / points.z[i]));  // a whole number, on purpose
      x[i] = truncateTo(points.x[i] * scale);
      y[i] = truncateTo(points.y[i] * scale);
    }
  }

  int32_t x[kRunLength];
  int32_t y[kRunLength];
};

// Truncates instead of rounding. Corners of 100 and 200 with across = 2048 give 204800 + 409600 =
// 614400, which is 150 after the shift.
uint8_t fixedBilinear(int topLeft, int topRight, int bottomLeft, int bottomRight, int fixedX, int fixedY) {
  const int across = fixedX & kFractionMask, down = fixedY & kFractionMask;
  const int top = (topRight - topLeft) * across + (topLeft << kFractionBits);
  const int bottom = (bottomRight - bottomLeft) * across + (bottomLeft << kFractionBits);
  // rise * down needs 33 bits, so the whole part and the fraction of the rise are scaled apart.
  const int rise = bottom - top;
  // The shift rounds a negative rise down and the mask leaves a fraction of zero or more, so the
  // two parts add up to the exact rise.
  const int scaledRise = (rise >> kFractionBits) * down + ((rise & kFractionMask) * down >> kFractionBits);
  return static_cast<uint8_t>((top + scaledRise) >> kFractionBits);
}

// Positions outside the source use the nearest cell that the clamp allows, so the fill plays no
// part here.
void warpGrayRun(Plane<const uint8_t> src, const SourcePoints& points, int length, uint8_t* out) {
  const FixedPositions at(points, length);
  RunPositions cells;
  cells.length = length;
  for (int i = 0; i < length; ++i) {
    cells.x[i] = std::min(std::max(at.x[i] >> kFractionBits, 1), src.width - 2);
    cells.y[i] = std::min(std::max(at.y[i] >> kFractionBits, 1), src.height - 2);
  }
  const GatheredBlocks<uint16_t, 2> blocks(src, cells);
  for (int i = 0; i < length; ++i) {
    const int top = blocks.rows[0][i], bottom = blocks.rows[1][i];
    // Each block holds two neighbouring pixels, the left one in its low byte.
    out[i] = fixedBilinear(top & 0xFF, top >> 8, bottom & 0xFF, bottom >> 8, at.x[i], at.y[i]);
  }
}

// A pixel outside the source takes the fill, or keeps its former value when that is null. The last
// row and column count as outside, because a cell also needs the neighbours to the right and
// below.
void warpColorRun(Plane<const uint8_t> src, const SourcePoints& points, int length, const uint8_t* fill, uint8_t* out) {
  const FixedPositions at(points, length);
  const ImageRect cells{0, 0, src.width - 1, src.height - 1};
  for (int i = 0; i < length; ++i, out += 3) {
    // The shift rounds down, so half a pixel left of the image gives column -1 and is rejected,
    // where truncation would give 0.
    const int col = at.x[i] >> kFractionBits, row = at.y[i] >> kFractionBits;
    if (points.z[i] != 0 && cells.contains(col, row)) {
      const uint8_t* top = src.row(row) + 3 * col;
      const uint8_t* bottom = top + src.stride;
      for (int c = 0; c < 3; ++c) {
        out[c] = fixedBilinear(top[c], top[c + 3], bottom[c], bottom[c + 3], at.x[i], at.y[i]);
      }
    } else if (fill != nullptr) {
      std::copy_n(fill, 3, out);
    }
  }
}

void warpGeneralRun(Plane<const uint8_t> src, const SourcePoints& points, int length, const WarpOptions& options,
                    uint8_t* out) {
  const int channels = options.channels;
  for (int i = 0; i < length; ++i, out += channels) {
    const float inverseDepth = 1 / points.z[i];
    const float u = points.x[i] * inverseDepth, v = points.y[i] * inverseDepth;
    // At a depth of zero u and v are infinite or NaN and fail this test, so z needs no check of
    // its own. The test also keeps the casts below in range.
    if (u >= 0 && u < static_cast<float>(src.width - 1) && v >= 0 && v < static_cast<float>(src.height - 1)) {
      const int col = static_cast<int>(u), row = static_cast<int>(v);
      const float across = u - static_cast<float>(col), down = v - static_cast<float>(row);
      const uint8_t* top = src.row(row) + col * channels;
      const uint8_t* bottom = top + src.stride;
      for (int c = 0; c < channels; ++c) {
        const float value = bilinear(top[c], top[c + channels], bottom[c], bottom[c + channels], across, down);
        out[c] = static_cast<uint8_t>(value + 0.5f);
      }
    } else if (options.fill != nullptr) {
      std::copy_n(options.fill, channels, out);
    }
  }
}

Mat3d translation(int x, int y) { return {1, 0, static_cast<double>(x), 0, 1, static_cast<double>(y), 0, 0, 1}; }

}  // namespace

// Each output is the input map read at the transformed pixel. The two must not share memory, since
// input rows are read while output rows are written.
void homographyMaps(ConstFloatMaps in, FloatMaps out, const Mat3d& homography, TaskPool* pool) {
  const Mat3f h = toFloat(homography);
  const int firstCell = hasFlatRows(h) ? 0 : 1;
  walkDestination(out.size(), h, {}, pool, [&](RowRun run, const SourcePoints& points) {
    const MapCells cells(points, run.length, in.size(), firstCell);
    cells.sample(in.x, out.x.row(run.y) + run.x);
    cells.sample(in.y, out.y.row(run.y) + run.x);
  });
}

void buildRectifyMaps(ConstFloatMaps in, FloatMaps out, Mat3d& homography, const ViewScaling& scaling, TaskPool* pool) {
  // Between the two swaps, x runs along the baseline.
  const bool swapped = scaling.verticalBaseline;
  const Mat3d swap = swapped ? Mat3d{0, 1, 0, 1, 0, 0, 0, 0, 1} : mat3Identity();
  // The offsets trade places together with the axes when the baseline is vertical.
  const auto byCentre = [&](Size size, int sign) {
    const int x = sign * (size.width / 2), y = sign * (size.height / 2);
    return swapped ? translation(y, x) : translation(x, y);
  };
  const Mat3d shrink = swapped ? mat3Diagonal<double>(scaling.scaleY, scaling.scaleX, 1)
                               : mat3Diagonal<double>(scaling.scaleX, scaling.scaleY, 1);
  const Mat3d extra = mat3Diagonal<double>(scaling.extraAlong, scaling.extraAcross, 1);
  // The homography acts about the scaled view's centre, although it was estimated about the rectified view's.
  const Mat3d toCentre = byCentre(out.size(), 1), fromCentre = byCentre(out.size(), -1);
  // The factors apply from right to left. For a horizontal baseline, an identity homography,
  // scales of 0.5, extra factors of 1 and widths of 640 and 320, x = 420 becomes 100, 260, 100, 50
  // and finally 210. The caller gets this mapping from input to output pixels.
  homography = mat3Mul(swap, toCentre, shrink, fromCentre, homography, toCentre, extra, byCentre(in.size(), -1), swap);
  homographyMaps(in, out, mat3Inverse(homography), pool);
}

// The homography is used as given, from destination to source, without inversion.
void warpByHomography(Plane<const uint8_t> src, Plane<uint8_t> dst, const Mat3d& homography, const WarpOptions& options,
                      TaskPool* pool) {
  assert(src.width >= 2 && src.height >= 2 && options.channels >= 1);
  const Size size{dst.width, dst.height};
  walkDestination(size, toFloat(homography), options, pool, [&](RowRun run, const SourcePoints& points) {
    uint8_t* out = dst.row(run.y) + run.x * options.channels;
    switch (options.channels) {
      case 1: return warpGrayRun(src, points, run.length, out);
      case 3: return warpColorRun(src, points, run.length, options.fill, out);
      default: return warpGeneralRun(src, points, run.length, options, out);
    }
  });
}

}  // namespace zelvorin::calib
