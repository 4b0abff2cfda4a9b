#include "align/resize/downscale.h"

#include <algorithm>

#include "align/resize/bilinear.h"
#include "align/resize/decimate.h"
#include "align/resize/decimate_kernels.h"
#include "align/resize/resize_taps.h"
#include "runtime/bands.h"

namespace zelvorin::align {
namespace {

// Repeats the last column and row of the `columns` by `rows` pixels at the top left over the rest of the plane.
void extendEdges(Plane<uint8_t> plane, int columns, int rows) {
  for (int y = 0; y < rows; ++y) {
    std::fill(plane.row(y) + columns, plane.row(y) + plane.width, plane.at(columns - 1, y));
  }
  for (int y = rows; y < plane.height; ++y) std::copy_n(plane.row(rows - 1), plane.width, plane.row(y));
}

// What the decimator makes of `area` after its trim.
BlockGrid trimmedBlocks(const ImageRect& area, int factor) {
  return {area.left, area.top, trimmedLength(area.width(), factor) / factor,
          trimmedLength(area.height(), factor) / factor, factor};
}

// Decimates into all of `dst`, which is at most two pixels larger each way than the trim leaves.
Status decimateAndFill(const PlanarImage& src, const PlanarImage& dst, const BlockGrid& grid) {
  if (grid.outputRect().empty()) return Status::kBadArgument;
  const InclusiveRect rect = toInclusive(grid.sourceRect());
  RETURN_IF_FAILED(decimateParallel(src, dst, &rect, grid.factor));
  const int planes = src.format == ZQ_COLOR_FMT_GRAY || dst.format == ZQ_COLOR_FMT_GRAY ? 1 : 3;
  for (int plane = 0; plane < planes; ++plane) extendEdges(dst.bytes(plane), grid.columns, grid.rows);
  return Status::kOk;
}

Status resizeWithoutDecimating(MemHandle mem, const PlanarImage& src, const PlanarImage& dst, ImageRect area) {
  if (dst.format == ZQ_COLOR_FMT_GRAY || dst.format == src.format) return resizeBilinearRect(mem, src, dst, &area);
  // Decimating by 1 converts the format.
  OwnedImage resized;
  RETURN_IF_FAILED(resized.create(dst.width, dst.height, src.format, mem));
  RETURN_IF_FAILED(resizeBilinearRect(mem, src, *resized, &area));
  return decimateAndFill(*resized, dst, trimmedBlocks(dst.bounds(), 1));
}

// The rows of a decimated plane, made on demand. An even and an odd one are kept, which a bilinear step walking down
// the plane needs no more than: the plane itself, megabytes of fresh memory, never exists.
class DecimatedRows {
 public:
  DecimatedRows(Plane<const uint8_t> blocks, int factor, Plane<uint8_t> twoRows)
      : blocks_(blocks), factor_(factor), rows_(twoRows) {}

  const uint8_t* row(int y) {
    const int slot = y % 2;
    if (held_[slot] != y) {
      decimateGray(blocks_.crop({0, y * factor_, blocks_.width, (y + 1) * factor_}),
                   rows_.crop({0, slot, rows_.width, slot + 1}), factor_);
      held_[slot] = y;
    }
    return rows_.row(slot);
  }

 private:
  Plane<const uint8_t> blocks_;
  int factor_;
  Plane<uint8_t> rows_;
  int held_[2] = {-1, -1};
};

// Resizes the decimated plane, extended at its edges to width by height, into `dst`.
Status decimateAndResize(MemHandle mem, Plane<const uint8_t> src, Plane<uint8_t> dst, const BlockGrid& grid, int width,
                         int height) {
  ResizeTaps columns(mem);
  ResizeTaps rows(mem);
  BandInterpolators interpolators;
  PlaneBuffer<uint8_t> scratch(mem);
  RETURN_IF_FAILED(columns.mapCentres(0, width, dst.width, grid.columns));
  RETURN_IF_FAILED(rows.mapCentres(0, height, dst.height, grid.rows));
  RETURN_IF_FAILED(allocateInterpolators(mem, columns, interpolators));
  RETURN_IF_FAILED(scratch.allocate(grid.columns, 2 * kBandCount));

  runJobs(kBandCount, [&](int index) {
    DecimatedRows decimated(src.crop(grid.sourceRect()), grid.factor,
                            scratch.view().crop({0, 2 * index, grid.columns, 2 * index + 2}));
    const RowRange band = proportionalBand(dst.rows(), index);
    for (int y = band.begin; y < band.end; ++y) {
      interpolators[index].interpolate(decimated.row(rows.first(y)), decimated.row(rows.second(y)), rows.fraction(y),
                                       dst.row(y));
    }
  });
  return Status::kOk;
}

void downscaleThreadMain(DownscaleJob& job) { job.status = downscaleImage(kHeap, job.src, job.dst, &job.rect); }

}  // namespace

Status downscaleImage(MemHandle mem, const PlanarImage& src, const PlanarImage& dst, const ImageRect* rect) {
  const ImageRect area = rect != nullptr ? clipTo(*rect, src.bounds()) : src.bounds();
  if (area.empty() || dst.bounds().empty()) return Status::kBadArgument;
  if (dst.format != ZQ_COLOR_FMT_GRAY && dst.format != ZQ_COLOR_FMT_YUV444P) return Status::kBadArgument;

  const int factor = std::min(area.width() / dst.width & ~1, kMaxPlanarDecimation);
  if (factor < 2) return resizeWithoutDecimating(mem, src, dst, area);
  const BlockGrid grid = trimmedBlocks(area, factor);
  if (grid.outputRect().empty()) return resizeWithoutDecimating(mem, src, dst, area);

  const int width = (area.width() + 1) / factor;
  const int height = (area.height() + 1) / factor;
  if (dst.width == width && dst.height == height) return decimateAndFill(src, dst, grid);
  if (dst.format != ZQ_COLOR_FMT_GRAY) return Status::kBadArgument;
  return decimateAndResize(mem, src.luma(), dst.luma(), grid, width, height);
}

void startDownscaleThread(const PlanarImage& src, const PlanarImage& dst, const ImageRect* rect, DownscaleJob& job) {
  job.worker.join();
  job.src = src;
  job.dst = dst;
  job.rect = rect != nullptr ? *rect : src.bounds();
  job.worker.start([&job] { downscaleThreadMain(job); });
}

Status joinDownscaleThread(DownscaleJob& job) {
  job.worker.join();
  return job.status;
}

}  // namespace zelvorin::align
