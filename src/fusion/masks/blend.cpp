/*
 * Computes a weighted mix of two 8-bit planes, where the weight comes from a small mask and the
 * brightness correction from a small grid, both interpolated up to image size. Whatever depends on
 * a column alone or a row alone is tabulated first, and the threads then share those tables
 * read-only. Each thread takes bands of rows from a common counter and keeps its own stretched
 * mask and grid rows. Tables and row buffers are allocated before the threads start, so running
 * out of memory there leaves the destination untouched.
 */
#include "fusion/masks/blend.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <span>
#include <utility>

#include "runtime/bands.h"
#include "runtime/numeric.h"

namespace zelvorin::fusion {
namespace {

constexpr int kDefaultBorder = 7;
// More jobs than threads, so that a slow processor holds nobody up.
constexpr int kJobCount = 16;
// Interpolation fractions are in sixteenths, and weights in 256ths.
constexpr int kWhole = 16;
constexpr int kWeightShift = 8;
constexpr int kFullWeight = 1 << kWeightShift;

// A position between sample `index` and the next.
struct Tap {
  int32_t index;
  // Runs from 0 to kWhole inclusive; kWhole means the next sample alone.
  int32_t fraction;
};

Tap tapAt(float position, int sampleCount) {
  const int index = truncateTo(position);
  if (index < sampleCount - 1) return {index, truncateTo((position - static_cast<float>(index)) * kWhole + 0.5f)};
  return sampleCount > 1 ? Tap{sampleCount - 2, kWhole} : Tap{0, 0};
}

// What the blend needs of each column, or each row, of the rectangle.
struct AxisTables {
  explicit AxisTables(MemHandle mem) : mask(mem), cell(mem), ramp(mem) {}

  Status build(int begin, int end, float maskScale, int maskLength, int cellCount) {
    const int length = end - begin;
    RETURN_IF_FAILED(mask.allocate(length));
    RETURN_IF_FAILED(cell.allocate(length));
    RETURN_IF_FAILED(ramp.allocate(length));
    for (int i = 0; i < length; ++i) {
      // Mask positions count from the image's edge, because the mask spans the whole image; grid
      // positions count from the rectangle's edge.
      mask[i] = tapAt(maskScale * static_cast<float>(begin + i), maskLength);
      cell[i] = tapAt(maskScale * static_cast<float>(i) / CellGrid::kCellSize, cellCount);
      // Over a length of 1000 the ramp is 0 at i = 0, 128 at i = 100, 256 from i = 200 to i = 800,
      // and 1 at i = 999.
      ramp[i] = static_cast<uint16_t>(kFullWeight * std::min({i, length - i, kBlendRampPixels}) / kBlendRampPixels);
    }
    return Status::kOk;
  }

  Buffer<Tap> mask;
  Buffer<Tap> cell;
  Buffer<uint16_t> ramp;
};

// One blend. The three images are cropped to the rectangle.
struct Blend {
  Plane<const uint8_t> base;
  Plane<const uint8_t> other;
  Plane<uint8_t> destination;
  ConstMask mask;
  Plane<const int32_t> cells;
  AxisTables columns;
  AxisTables rows;
  std::atomic<int> nextJob = 0;
};

// The ratio of the widths serves the rows too.
Status buildUpsampleTables(Blend& blend, int imageWidth, const ImageRect& rect) {
  const float maskScale = static_cast<float>(blend.mask.width) / static_cast<float>(imageWidth);
  RETURN_IF_FAILED(blend.columns.build(rect.left, rect.right, maskScale, blend.mask.width, blend.cells.width));
  return blend.rows.build(rect.top, rect.bottom, maskScale, blend.mask.height, blend.cells.height);
}

// The two rows of a small plane between which an image row lies, stretched to the image's columns.
template <typename Value>
struct RowPair {
  // Both rows hold values times kWhole, as stretch leaves them, and stay valid until the next
  // rowsAt on the same stretcher.
  const Value* upper;
  const Value* lower;
  Value fraction;
};

// Keeps the last RowPair, which serves several image rows and hands its lower row on to the next pair.
template <typename Sample, typename Value>
class RowStretcher {
 public:
  Status create(MemHandle mem, Plane<const Sample> source, std::span<const Tap> columns) {
    source_ = source;
    columns_ = columns;
    pairs_ = Buffer<Pair>(mem);
    RETURN_IF_FAILED(pairs_.allocate(std::ssize(columns)));
    upper_ = Buffer<Value>(mem);
    lower_ = Buffer<Value>(mem);
    RETURN_IF_FAILED(upper_.allocate(std::ssize(columns)));
    return lower_.allocate(std::ssize(columns));
  }

  // The same index reuses both rows, the next index turns the lower row into the upper and
  // stretches one, and any other index stretches two. A jump to a distant band therefore costs
  // more but needs no reset.
  RowPair<Value> rowsAt(Tap tap) {
    if (tap.index != upperIndex_) {
      if (tap.index == upperIndex_ + 1) {
        upper_.swap(lower_);
      } else {
        stretch(tap.index, upper_.data());
      }
      // A plane of one row serves as its own lower row.
      stretch(std::min(tap.index + 1, source_.height - 1), lower_.data());
      upperIndex_ = tap.index;
    }
    return {upper_.data(), lower_.data(), static_cast<Value>(tap.fraction)};
  }

 private:
  using Pair = std::array<Sample, 2>;

  // A sample counts with its low 16 bits. Fetching is a loop of its own so that the arithmetic vectorises.
  void stretch(int y, Value* __restrict out) {
    const Sample* row = source_.row(y);
    const Tap* taps = columns_.data();
    const int count = pairs_.count();
    Pair* __restrict pairs = pairs_.data();
    // A single column has no right neighbour to load, so its sample is doubled.
    if (source_.width == 1) {
      std::fill_n(pairs, count, Pair{row[0], row[0]});
    } else {
#pragma GCC unroll 4
      for (int x = 0; x < count; ++x) pairs[x] = loadUnaligned<Pair>(row + taps[x].index);
    }
    for (int x = 0; x < count; ++x) {
      const auto fraction = static_cast<Value>(taps[x].fraction);
      // Samples 10 and 20 at fraction 4 give 12 * 10 + 4 * 20 = 200, which is 12.5 times 16. A
      // mask value of 255 gives 4080.
      out[x] = static_cast<Value>((kWhole - fraction) * static_cast<int16_t>(pairs[x][0]) +
                                  fraction * static_cast<int16_t>(pairs[x][1]));
    }
  }

  Plane<const Sample> source_;
  std::span<const Tap> columns_;
  Buffer<Pair> pairs_;
  Buffer<Value> upper_;
  Buffer<Value> lower_;
  // No tap has this index or the one after it, so the first call fills both rows.
  int upperIndex_ = INT32_MIN;
};

// One thread's private row caches; a shared one would be overwritten while another thread still
// reads it.
struct WorkerRows {
  RowStretcher<uint8_t, uint16_t> mask;
  RowStretcher<int32_t, int32_t> offsets;
};

// The casts keep the weights and the mix in 16-bit lanes.
void blendRow(const Blend& blend, int y, RowPair<uint16_t> mask, RowPair<int32_t> offsets) {
  const auto mix = [maskFraction = mask.fraction, offsetFraction = offsets.fraction, rowRamp = blend.rows.ramp[y]](
                       uint8_t base, uint8_t other, uint16_t maskUpper, uint16_t maskLower, int32_t offsetUpper,
                       int32_t offsetLower, uint16_t columnRamp) {
    // The second factor of 16 brings the scale to 256. The largest sum, 16 * 4080 = 65280, still
    // fits 16 bits.
    const auto maskSum = static_cast<uint16_t>((kWhole - maskFraction) * maskUpper + maskFraction * maskLower);
    // The smaller ramp wins, so corners fade no faster than edges. The product is at most 255 *
    // 256, which limits the weight to 255.
    const auto rampedMask = static_cast<uint16_t>((maskSum >> kWeightShift) * std::min(columnRamp, rowRamp));
    const auto weight = static_cast<uint16_t>(rampedMask >> kWeightShift);
    // The shift removes both factors of 16. Offsets of 10 and 20 arrive as 160 and 320, and at
    // fraction 8 give (2560 + 1280) >> 8 = 15.
    const int32_t offset = (kWhole * offsetUpper + offsetFraction * (offsetLower - offsetUpper)) >> kWeightShift;
    const uint8_t corrected = clampToByte(other + offset);
    // Base 100, corrected 200 and weight 128 give 25600 + 12800 = 38400, and after the shift 150.
    // Weight 0 returns the base exactly.
    const auto mixed = static_cast<uint16_t>(kFullWeight * base + weight * (corrected - base));
    return std::pair(weight, static_cast<uint8_t>(mixed >> kWeightShift));
  };
  const auto run = [&](const auto& rule, auto... baseRow) {
    updateRow(blend.destination.row(y), blend.destination.width, rule, baseRow..., blend.other.row(y), mask.upper,
              mask.lower, offsets.upper, offsets.lower, blend.columns.ramp.data());
  };
  // In place, the destination's old content is the base, so it is not passed again. Otherwise the
  // base is an extra input, and weight 0 has to keep the destination's old pixel instead.
  if (blend.destination.data == blend.base.data) {
    run([mix](auto... inputs) { return mix(inputs...).second; });
  } else {
    const auto mixOrKeep = [mix](uint8_t previous, auto... inputs) {
      const auto [weight, mixed] = mix(inputs...);
      return weight != 0 ? mixed : previous;
    };
    run(mixOrKeep, blend.base.row(y));
  }
}

void blendRows(const Blend& blend, WorkerRows& worker, RowRange rows) {
  withWideVectors([&] {
    for (int y = rows.begin; y < rows.end; ++y) {
      blendRow(blend, y, worker.mask.rowsAt(blend.rows.mask[y]), worker.offsets.rowsAt(blend.rows.cell[y]));
    }
  });
}

void blendThreadMain(Blend& blend, WorkerRows& worker) {
  // The atomic increment hands each job number to one thread. The counter is not reset, so a Blend
  // serves a single run.
  for (int job; (job = blend.nextJob++) < kJobCount;) {
    blendRows(blend, worker, proportionalBand(blend.destination.rows(), job, kJobCount));
  }
}

}  // namespace

Status blendFusion(MemHandle mem, const CellGrid& offsets, Plane<const uint8_t> base, Plane<const uint8_t> other,
                   const ImageRect* rect, Plane<uint8_t> destination, ConstMask mask) {
  const ImageRect inner{kDefaultBorder, kDefaultBorder, base.width - kDefaultBorder, base.height - kDefaultBorder};
  const ImageRect area = areaOf(base, rect != nullptr ? rect : &inner);
  // Tested before the arguments, so an empty area succeeds even with an empty mask or grid.
  if (area.empty()) return Status::kOk;
  if (mask.empty() || offsets.nodes.view().empty()) return Status::kBadArgument;

  Blend blend{base.crop(area),      other.crop(area), destination.crop(area), mask,
              offsets.nodes.view(), AxisTables(mem),  AxisTables(mem)};
  // The tables must be built before the workers, whose stretchers keep views of them and size
  // their buffers by them.
  RETURN_IF_FAILED(buildUpsampleTables(blend, base.width, area));
  std::array<WorkerRows, kBandCount> workers;
  for (WorkerRows& worker : workers) {
    RETURN_IF_FAILED(worker.mask.create(mem, blend.mask, blend.columns.mask));
    RETURN_IF_FAILED(worker.offsets.create(mem, blend.cells, blend.columns.cell));
  }
  runJobs(kBandCount, [&](int index) { blendThreadMain(blend, workers[index]); });
  return Status::kOk;
}

}  // namespace zelvorin::fusion
