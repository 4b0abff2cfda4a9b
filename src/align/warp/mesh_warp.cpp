#include "align/warp/mesh_warp.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <utility>

#include "align/interpolate.h"
#include "runtime/bands.h"
#include "runtime/byte_pairs.h"
#include "runtime/numeric.h"
#include "runtime/prefetch.h"
#include "runtime/thread.h"
#include "runtime/wide_vectors.h"

namespace zelvorin::align {
namespace {

constexpr int kMinShift = 2;
constexpr int kMaxShift = 12;

// More chunks than threads, so that a thread with cheap cells takes more of them.
constexpr int kChunkCount = 16;

// Columns that fill an aligned group of this many are weighted to 1/256 pixel, the others to 1/16. Dropping the low
// bits of the fine fractions gives exactly the bytes of an interpolation with 4-bit weights.
constexpr int kGroupColumns = 8;
constexpr int kFineFraction = 0xFF;
constexpr int kCoarseFraction = 0xF0;

// The usual cell size, whose whole cells have a kernel of their own.
constexpr int kFastShift = 4;
constexpr int kFastSide = 1 << kFastShift;

constexpr int positionBits(int shift) { return 2 * shift + kMeshFractionBits; }

// One source coordinate along a row of a cell, with positionBits fraction bits.
struct Ramp {
  int64_t start;
  int64_t step;
};

// One source coordinate at the corners of a cell.
struct Corners {
  int32_t topLeft, topRight, bottomLeft, bottomRight;

  Ramp alongRow(int row, int shift) const {
    const int64_t left = (int64_t{topLeft} << shift) + (int64_t{bottomLeft} - topLeft) * row;
    const int64_t right = (int64_t{topRight} << shift) + (int64_t{bottomRight} - topRight) * row;
    return {left << shift, right - left};
  }

  // True when every position between the corners has both its samples in `length`, and fits the fast kernel's 32 bits.
  bool inside(int length) const {
    const int limit = std::clamp(length - 1, 0, INT32_MAX >> (positionBits(kFastShift) + 1)) << kMeshFractionBits;
    const auto [lowest, highest] = std::minmax({topLeft, topRight, bottomLeft, bottomRight});
    return lowest >= 0 && highest < limit;
  }

  // True when the coordinate rises along every row of a cell of the usual size, by less than two pixels a pixel.
  bool risesGently() const {
    const auto [least, most] = std::minmax({topRight - topLeft, bottomRight - bottomLeft});
    return least >= 0 && most < (2 * kFastSide) << kMeshFractionBits;
  }
};

struct Cell {
  ImageRect pixels;  // of the destination, before clipping
  Corners x;
  Corners y;
};

// Fills the columns from `begin` to `end`; the ramps start at `begin` and may lead anywhere.
void meshWarpRowBilinear(Plane<const uint8_t> src, uint8_t* out, int begin, int end, Ramp rampX, Ramp rampY,
                         int shift) {
  const int fineBegin = alignUp(begin, kGroupColumns);
  const int fineEnd = end / kGroupColumns * kGroupColumns;
  const auto positionAt = [&](Ramp ramp, int x, int length) {  // in 1/256 pixel
    const int64_t position = (ramp.start + ramp.step * (x - begin)) >> (positionBits(shift) - 8);
    return std::clamp<int64_t>(position, 0, int64_t{length - 1} << 8);
  };
  for (int x = begin; x < end; ++x) {
    const int64_t sourceX = positionAt(rampX, x, src.width);
    const int64_t sourceY = positionAt(rampY, x, src.height);
    const int left = static_cast<int>(sourceX >> 8);
    const int right = std::min(left + 1, src.width - 1);
    const int row = static_cast<int>(sourceY >> 8);
    const uint8_t* upper = src.row(row);
    const uint8_t* lower = src.row(std::min(row + 1, src.height - 1));
    const int fractionMask = x >= fineBegin && x < fineEnd ? kFineFraction : kCoarseFraction;
    out[x] = interpolateBilinear(upper[left], upper[right], lower[left], lower[right], sourceX & fractionMask,
                                 sourceY & fractionMask);
  }
}

// One source coordinate down all the columns of a cell of the usual size whose corners are inside.
class ColumnWalk {
 public:
  explicit ColumnWalk(const Corners& corners) {
    const Ramp first = corners.alongRow(0, kFastShift);
    const Ramp second = corners.alongRow(1, kFastShift);
    const auto spread = [](int64_t start, int64_t step, std::array<int32_t, kFastSide>& values) {
#pragma GCC unroll 2
      for (int column = 0; column < kFastSide; ++column) {
        values[column] = static_cast<int32_t>(start) + static_cast<int32_t>(step) * column;
      }
    };
    spread(first.start, first.step, positions_);
    spread(second.start - first.start, second.step - first.step, steps_);
  }

  int32_t next(int column) { return std::exchange(positions_[column], positions_[column] + steps_[column]); }

 private:
  std::array<int32_t, kFastSide> positions_;
  std::array<int32_t, kFastSide> steps_;
};

// Starts loading the source of the cells further along the row.
void prefetchAhead(Plane<const uint8_t> src, const Cell& cell) {
  constexpr int kLeadPixels = 128;
  const int left = (cell.x.topRight >> kMeshFractionBits) + kLeadPixels;
  const int top = cell.y.topRight >> kMeshFractionBits;
  const int bottom = std::min((cell.y.bottomRight >> kMeshFractionBits) + 2, top + 4 * kFastSide);
  prefetchPatch(src, {left, top, left + 1, bottom});
}

// A whole cell of the usual size that samples only inside the source, as nearly all do. Locating, fetching and
// blending are separate loops over the cell, so that the first and the last vectorise.
void warpInteriorCell(Plane<const uint8_t> src, Plane<uint8_t> dst, const Cell& cell) {
  constexpr int kBits = positionBits(kFastShift);
  constexpr int kArea = kFastSide * kFastSide;
  const auto stride = static_cast<int32_t>(src.stride);

  std::array<int32_t, kArea> offsets;
  std::array<uint16_t, kArea> positions, across, down;
  ColumnWalk sourceX(cell.x);
  ColumnWalk sourceY(cell.y);
  for (int row = 0; row < kFastSide; ++row) {
#pragma GCC unroll 2  // unrolled any further, it is no longer a loop for the vectoriser
    for (int column = 0; column < kFastSide; ++column) {
      const int i = row * kFastSide + column;
      const int32_t x = sourceX.next(column);
      const int32_t y = sourceY.next(column);
      offsets[i] = (y >> kBits) * stride + (x >> kBits);
      positions[i] = static_cast<uint16_t>(offsets[i]);
      across[i] = (x >> (kBits - 8)) & kFineFraction;
      down[i] = (y >> (kBits - 8)) & kFineFraction;
    }
  }

  // In a gentle cell a group whose ends lie close together lies in one row, and so does all of its window.
  const bool gentle =
      cell.x.risesGently() && cell.x.inside(src.width - kPairWindowBytes) && stride >= 2 * kPairWindowBytes;
  std::array<BytePair, kArea> upper, lower;
  const uint8_t* secondRow = src.row(1);
  for (int first = 0; first < kArea; first += kGroupPairs) {
    const int32_t start = offsets[first];
    if (gentle && static_cast<uint32_t>(offsets[first + kGroupPairs - 1] - start) <= kMaxPairOffset) {
      storeUnaligned(&upper[first], gatherPairs(src.data + start, &positions[first], positions[first]));
      storeUnaligned(&lower[first], gatherPairs(secondRow + start, &positions[first], positions[first]));
      continue;
    }
    for (int i = first; i < first + kGroupPairs; ++i) {
      upper[i] = loadUnaligned<BytePair>(src.data + offsets[i]);
      lower[i] = loadUnaligned<BytePair>(secondRow + offsets[i]);
    }
  }

  std::array<uint8_t, kArea> pixels;
  for (int i = 0; i < kArea; ++i) {
    pixels[i] = interpolateBilinear(firstOf(upper[i]), secondOf(upper[i]), firstOf(lower[i]), secondOf(lower[i]),
                                    across[i], down[i]);
  }
  for (int row = 0; row < kFastSide; ++row) {
    std::memcpy(&dst.at(cell.pixels.left, cell.pixels.top + row), &pixels[row * kFastSide], kFastSide);
  }
}

struct Warp {
  Plane<const uint8_t> src;
  Plane<uint8_t> dst;
  Plane<const int32_t> gridX;
  Plane<const int32_t> gridY;
  int shift;
  ImageRect area;  // not empty

  // The columns and rows of the cells that the area touches.
  ImageRect cells() const {
    return {area.left >> shift, area.top >> shift, ((area.right - 1) >> shift) + 1, ((area.bottom - 1) >> shift) + 1};
  }

  Cell cellAt(int column, int row) const {
    const auto cornersIn = [&](Plane<const int32_t> grid) {
      return Corners{grid.at(column, row), grid.at(column + 1, row), grid.at(column, row + 1),
                     grid.at(column + 1, row + 1)};
    };
    return {
        {column << shift, row << shift, (column + 1) << shift, (row + 1) << shift}, cornersIn(gridX), cornersIn(gridY)};
  }
};

void meshWarpRowsGray(const Warp& warp, const Cell& cell) {
  const ImageRect clip = clipTo(cell.pixels, warp.area);
  const bool offsetsFit = std::abs(warp.src.stride) * warp.src.height <= INT32_MAX;
  if (warp.shift == kFastShift && clip == cell.pixels && offsetsFit && cell.x.inside(warp.src.width) &&
      cell.y.inside(warp.src.height)) {
    prefetchAhead(warp.src, cell);
    withWideVectors([&] { warpInteriorCell(warp.src, warp.dst, cell); });
    return;
  }
  for (int y = clip.top; y < clip.bottom; ++y) {
    const auto clippedRamp = [&](const Corners& corners) {
      const Ramp ramp = corners.alongRow(y - cell.pixels.top, warp.shift);
      return Ramp{ramp.start + ramp.step * (clip.left - cell.pixels.left), ramp.step};
    };
    meshWarpRowBilinear(warp.src, warp.dst.row(y), clip.left, clip.right, clippedRamp(cell.x), clippedRamp(cell.y),
                        warp.shift);
  }
}

// Chroma is left alone, so an NV image is warped like a gray one.
constexpr auto meshWarpRowsNv = meshWarpRowsGray;

using CellKernel = void (*)(const Warp&, const Cell&);

void meshWarpWorker(const Warp& warp, CellKernel warpCell, std::atomic<int>& nextChunk) {
  const ImageRect cells = warp.cells();
  for (int chunk = nextChunk++; chunk < kChunkCount; chunk = nextChunk++) {
    const RowRange run = proportionalBand({0, cells.width() * cells.height()}, chunk, kChunkCount);
    for (int cell = run.begin; cell < run.end; ++cell) {
      warpCell(warp, warp.cellAt(cells.left + cell % cells.width(), cells.top + cell / cells.width()));
    }
  }
}

Status warpOnThreads(const Warp& warp, CellKernel warpCell) {
  std::atomic<int> nextChunk = 0;
  std::array<Worker, kBandCount> workers;
  for (Worker& worker : workers) {
    if (!worker.tryStart([&] { meshWarpWorker(warp, warpCell, nextChunk); })) return Status::kThreadFailed;
  }
  for (Worker& worker : workers) worker.join();
  return Status::kOk;
}

}  // namespace

Status meshWarp(const PlanarImage* src, const PlanarImage* dst, const int32_t* gridX, const int32_t* gridY, int shift,
                const ImageRect* rect, ImageRect* outRect) {
  if (src == nullptr || dst == nullptr || gridX == nullptr || gridY == nullptr) return Status::kBadArgument;
  if (dst->format != ZQ_COLOR_FMT_GRAY && !isNv12OrNv21(dst->format)) return Status::kUnsupported;
  if (src->bounds().empty() || shift < kMinShift || shift > kMaxShift) return Status::kBadArgument;

  const ImageRect area = rect != nullptr ? clipTo(*rect, dst->bounds()) : dst->bounds();
  if (!area.empty()) {
    const int columns = gridVertexCount(dst->width, shift);
    const int rows = gridVertexCount(dst->height, shift);
    const Warp warp{src->luma(), dst->luma(), {gridX, columns, rows}, {gridY, columns, rows}, shift, area};
    RETURN_IF_FAILED(warpOnThreads(warp, dst->format == ZQ_COLOR_FMT_GRAY ? meshWarpRowsGray : meshWarpRowsNv));
  }
  if (outRect != nullptr) *outRect = area;
  return Status::kOk;
}

}  // namespace zelvorin::align
