/*
 * Resamples a pair of equally sized float tables bilinearly to another size and scales their
 * values. Both tables share one set of column and row taps, filled either by aligning the centres
 * of the two grids or by walking from a given start. MapResizer has to be allocated first, which
 * checks the sizes and provides the taps, then have its taps filled, then run. Each band resamples
 * source rows horizontally into two scratch rows of its own and blends those vertically.
 */
#include "align/resize/map_resize.h"

#include <algorithm>
#include <span>
#include <utility>

#include "runtime/bands.h"
#include "runtime/memory.h"
#include "runtime/numeric.h"
#include "runtime/wide_vectors.h"

namespace zelvorin::align {
namespace {

// The value `fraction` of the way from source entry `index` to the next.
struct Tap {
  int32_t index = 0;
  float fraction = 0;
};

// A column this close to an entry takes it as it is, and does not read its neighbour.
constexpr double kNegligibleFraction = 1e-5;

// Keeps index + 1 inside the source unless the fraction is 0. With 10 entries, 3.25 gives {3,
// 0.25} and 9.5 gives {9, 0}; the negated comparison sends a NaN to the last entry too.
Tap tapAt(float position, int srcLength) {
  if (position <= 0) return {};
  const int index = truncateTo(position);
  if (!(position < srcLength - 1) || index >= srcLength - 1) return {srcLength - 1, 0};
  return {index, position - index};
}

// Stretching 4 entries to 16 gives a border of 2: centre 1 falls at -0.125 and centre 2 at 0.125,
// which is the start, with a step of 0.25. An empty source would divide by 0, so allocate must
// have succeeded.
void mapCentres(std::span<Tap> taps, int srcLength) {
  const int count = static_cast<int>(taps.size());
  // The entries at each end whose centres lie outside those of the source.
  const int border = srcLength > count ? 0 : (count - srcLength) / srcLength / 2 + 1;
  std::fill_n(taps.begin(), border, Tap{});
  std::fill_n(taps.end() - border, border, Tap{srcLength - 1, 0});

  const auto step = static_cast<float>(static_cast<double>(srcLength) / count);
  const auto start = static_cast<float>((border + 0.5) * srcLength / count - 0.5);
  // Multiplying the step, rather than adding it up, keeps rounding errors from accumulating.
  for (int i = border; i < count - border; ++i) taps[i] = tapAt(step * (i - border) + start, srcLength);
}

// The window may begin before the table: from -1 with a step of 0.5, three taps take entry 0
// before 0.5 blends it with entry 1.
void mapWindow(std::span<Tap> taps, int srcLength, float position, float step) {
  for (Tap& tap : taps) {
    tap = tapAt(position, srcLength);
    if (tap.index < srcLength - 1) position += step;  // once at the far edge, it stays there
  }
}

struct MapJob {
  Plane<const float> src;
  Plane<float> dst;
};

class MapResizer {
 public:
  MapResizer(MapJob x, MapJob y, float valueScale) : maps_{x, y}, valueScale_(valueScale) {}

  Status allocate() {
    const auto& [x, y] = maps_;
    // The taps come from the size of the x table alone, so the y table has to match it.
    if (x.src.empty() || x.dst.empty() || x.src.bounds() != y.src.bounds() || x.dst.bounds() != y.dst.bounds()) {
      return Status::kBadArgument;
    }
    RETURN_IF_FAILED(columns_.allocate(x.dst.width));
    RETURN_IF_FAILED(first_.allocate(x.dst.width));
    RETURN_IF_FAILED(second_.allocate(x.dst.width));
    RETURN_IF_FAILED(fractions_.allocate(x.dst.width));
    RETURN_IF_FAILED(rows_.allocate(x.dst.height));
    return scratch_.allocate(x.dst.width, 2 * kBandCount);
  }

  std::span<Tap> columns() { return columns_; }
  std::span<Tap> rows() { return rows_; }

  void run() {
    for (int x = 0; x < columns_.count(); ++x) {
      const Tap tap = columns_[x];
      // The last entry has a fraction of 0, so its second index stays on it instead of pointing
      // past the row.
      const bool between = tap.fraction > kNegligibleFraction;
      first_[x] = tap.index;
      second_[x] = between ? tap.index + 1 : tap.index;
      fractions_[x] = between ? tap.fraction : 0;
    }
    runJobs(kBandCount, [&](int index) {
      withWideVectors([&] {
        for (const MapJob& map : maps_) resizeTableBand(map, index);
      });
    });
  }

 private:
  void resampleRow(const float* in, float* __restrict out) const {
    const float scale = valueScale_;
    const int32_t *first = first_.data(), *second = second_.data();
    const float* fractions = fractions_.data();
    const int count = columns_.count();
    for (int x = 0; x < count; ++x) {
      const float left = in[first[x]];
      const float between = left + fractions[x] * (in[second[x]] - left);
      // Taking left directly matters for an infinity, which even a fraction of 0 would turn into a
      // NaN.
      out[x] = scale * (fractions[x] > 0 ? between : left);
    }
  }

  // Keeps the two resampled source rows, which consecutive destination rows mostly share.
  void resizeTableBand(const MapJob& map, int index) {
    const int width = map.dst.width;
    const RowRange band = proportionalBand(map.dst.rows(), index);
    // Starts empty for each map, because the x and y tables use the same scratch rows in turn.
    int held[2] = {-1, -1};
    const auto resampled = [&](int y) -> const float* {
      // Rows y and y + 1 differ in parity, so fetching the lower one leaves the upper one intact.
      float* row = scratch_.row(2 * index + y % 2);
      if (std::exchange(held[y % 2], y) != y) resampleRow(map.src.row(y), row);
      return row;
    };

    for (int y = band.begin; y < band.end; ++y) {
      const Tap tap = rows_[y];
      const float* upper = resampled(tap.index);
      float* __restrict out = map.dst.row(y);
      // The last row has none below it and a fraction of 0. The copied row is already scaled.
      if (tap.index == map.src.height - 1) {
        std::copy_n(upper, width, out);
        continue;
      }
      const float* lower = resampled(tap.index + 1);
      for (int x = 0; x < width; ++x) out[x] = upper[x] + tap.fraction * (lower[x] - upper[x]);
    }
  }

  MapJob maps_[2];
  float valueScale_;
  Buffer<Tap> columns_;
  Buffer<Tap> rows_;
  Buffer<int32_t> first_;  // the columns once more, in the form that vectorises
  Buffer<int32_t> second_;
  Buffer<float> fractions_;
  PlaneBuffer<float> scratch_;  // two rows for each band
};

}  // namespace

Status resizeTableParallel(Plane<const float> srcX, Plane<const float> srcY, Plane<float> dstX, Plane<float> dstY,
                           float valueScale) {
  MapResizer resizer({srcX, dstX}, {srcY, dstY}, valueScale);
  RETURN_IF_FAILED(resizer.allocate());
  mapCentres(resizer.columns(), srcX.width);
  mapCentres(resizer.rows(), srcX.height);
  resizer.run();
  return Status::kOk;
}

// Positions count source entries, and 0 is the first entry itself: unlike mapCentres, this adds no
// half-entry offset.
Status resizeTableWindowParallel(Plane<const float> srcX, Plane<const float> srcY, Plane<float> dstX, Plane<float> dstY,
                                 float valueScale, const SamplingWindow& window) {
  MapResizer resizer({srcX, dstX}, {srcY, dstY}, valueScale);
  RETURN_IF_FAILED(resizer.allocate());
  mapWindow(resizer.columns(), srcX.width, window.x0, window.stepX);
  mapWindow(resizer.rows(), srcX.height, window.y0, window.stepY);
  resizer.run();
  return Status::kOk;
}

}  // namespace zelvorin::align
