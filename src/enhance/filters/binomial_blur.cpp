/*
 * Blurs with separable integer weights: for each output row, blurRows adds the weighted source
 * rows into a line of column sums, mirrors that line's ends, then filters it horizontally and
 * rounds. The whole-plane binomial functions check the planes and allocate the line; the row
 * versions leave both to the caller, and concurrent calls need a `sums` each. Levels above 2 go to
 * filterRowsThreaded instead.
 */
#include "enhance/filters/binomial_blur.h"

#include <array>

#include "enhance/filters/box_statistics.h"

namespace zelvorin::enhance {
namespace {

// The 5 x 5 kernel reaches two samples past the edge, and index -2 mirrors to 2, which exists only
// from length 3 on.
constexpr int kMinSide = 3;
constexpr int kGuardEntries = 4;

// In length 5, -2 maps to 2, 5 to 3 and 6 to 2. It reflects once, so the index must lie less than
// one length outside.
int mirrored(int index, int length) { return index < length ? std::abs(index) : 2 * (length - 1) - index; }

template <size_t kTaps>
void blurRows(const std::array<uint32_t, kTaps>& taps, Plane<const uint8_t> source, Plane<uint8_t> out, uint32_t* sums,
              RowRange rows) {
  constexpr int kRadius = kTaps / 2;
  constexpr int kShift = 4 * kRadius;  // the weights of both directions together sum to 16 or 256
  const int width = source.width;
  uint32_t* columns = sums + kRadius;
  for (int y = rows.begin; y < rows.end; ++y) {
    std::fill_n(columns, width, 0);
    for (int k = -kRadius; k <= kRadius; ++k) {
      const uint8_t* row = source.row(mirrored(y + k, source.height));
      const uint32_t tap = taps[k + kRadius];
      for (int x = 0; x < width; ++x) columns[x] += tap * row[x];
    }
    for (int i = 1; i <= kRadius; ++i) {
      columns[-i] = columns[i];
      columns[width - 1 + i] = columns[width - 1 - i];
    }
    // `out` must not be the source, because the following rows still read source rows above them.
    uint8_t* blurred = out.row(y);
    for (int x = 0; x < width; ++x) {
      // Half the divisor rounds to nearest. The largest 5 x 5 sum, 255 * 256 + 128, still shifts
      // down to 255, so the cast loses nothing.
      uint32_t sum = 1U << (kShift - 1);
      for (size_t k = 0; k < kTaps; ++k) sum += taps[k] * sums[x + k];
      blurred[x] = static_cast<uint8_t>(sum >> kShift);
    }
  }
}

Status blurPlane(decltype(binomialBlur3x3Rows)* kernel, MemHandle mem, Plane<const uint8_t> source,
                 Plane<uint8_t> out) {
  if (source.data == nullptr || out.data == nullptr || source.width < kMinSide || source.height < kMinSide) {
    return Status::kBadArgument;
  }
  Buffer<uint32_t> sums(mem);
  RETURN_IF_FAILED(sums.allocate(int64_t{source.width} + kGuardEntries));
  kernel(source, out, sums.data(), source.rows());
  return Status::kOk;
}

}  // namespace

void binomialBlur3x3Rows(Plane<const uint8_t> source, Plane<uint8_t> out, uint32_t* sums, RowRange rows) {
  blurRows<3>({1, 2, 1}, source, out, sums, rows);
}

void binomialBlur5x5Rows(Plane<const uint8_t> source, Plane<uint8_t> out, uint32_t* sums, RowRange rows) {
  blurRows<5>({1, 4, 6, 4, 1}, source, out, sums, rows);
}

Status binomialBlur3x3(MemHandle mem, Plane<const uint8_t> source, Plane<uint8_t> out) {
  return blurPlane(binomialBlur3x3Rows, mem, source, out);
}

Status binomialBlur5x5(MemHandle mem, Plane<const uint8_t> source, Plane<uint8_t> out) {
  return blurPlane(binomialBlur5x5Rows, mem, source, out);
}

Status binomialBlurThreaded(MemHandle mem, Plane<const uint8_t> source, Plane<uint8_t> out, int level) {
  if (level < kBlurLevel5x5) return binomialBlur3x3(mem, source, out);
  if (level == kBlurLevel5x5) return binomialBlur5x5(mem, source, out);

  const int radius = level / 3;
  PlaneBuffer<uint8_t> between(mem);
  RETURN_IF_FAILED(between.allocate(source.width, source.height));
  // The passes alternate between the two planes, so the last one ends in `out`. If a later pass
  // fails, `out` may already hold an intermediate result.
  RETURN_IF_FAILED(filterRowsThreaded(mem, source, out, radius));
  RETURN_IF_FAILED(filterRowsThreaded(mem, out, between.view(), radius));
  return filterRowsThreaded(mem, between.view(), out, radius);
}

}  // namespace zelvorin::enhance
