#include "calib/disparity/cross_aggregation.h"

#include <algorithm>
#include <array>

#include "runtime/bands.h"
#include "runtime/numeric.h"
#include "runtime/wide_vectors.h"

namespace zelvorin::calib {
namespace {

constexpr int kLongestArm = 127;         // keeps a segment's sum of costs within 16 bits
constexpr uint8_t kColorTolerance = 12;  // per channel, against the pixel at the centre of the cross
constexpr int kChannels = 3;
constexpr int kArmRunPixels = 32;  // pixels whose arms grow together
constexpr int kStripColumns = 4;   // summed together in the vertical pass, so that the sums stay in the cache
constexpr int kReciprocalBits = 16;

struct Arms {
  uint8_t left;
  uint8_t right;
  uint8_t up;
  uint8_t down;

  int segmentLength() const { return left + right + 1; }
};

// The guide as one plane per channel. A margin at either end lets a run of pixels be read at any horizontal offset.
class GuidePlanes {
 public:
  explicit GuidePlanes(MemHandle mem) : bytes_(mem) {}

  Status split(const uint8_t* guide, int width, int height) {
    width_ = width;
    pixels_ = ptrdiff_t{width} * height;
    RETURN_IF_FAILED(bytes_.assign(kChannels * pixels_ + 2 * kMargin, 0));
    for (int channel = 0; channel < kChannels; ++channel) {
      uint8_t* out = bytes_.data() + kMargin + channel * pixels_;
      for (ptrdiff_t i = 0, end = pixels_; i < end; ++i) out[i] = guide[i * kChannels + channel];
    }
    return Status::kOk;
  }

  // The first channel of a pixel; the others follow at multiples of channelStride().
  const uint8_t* at(int x, int y) const { return bytes_.data() + kMargin + ptrdiff_t{y} * width_ + x; }
  ptrdiff_t channelStride() const { return pixels_; }

 private:
  static constexpr int kMargin = kLongestArm + kArmRunPixels;

  Buffer<uint8_t> bytes_;
  int width_ = 0;
  ptrdiff_t pixels_ = 0;
};

using ArmRun = std::array<uint8_t, kArmRunPixels>;

// Grows one arm of each pixel of a run, a `step` at a time, until none grows any more or `limit` is reached.
ArmRun growArms(const uint8_t* centre, ptrdiff_t channelStride, ptrdiff_t step, int limit) {
  ArmRun lengths = {};
  for (int reached = 0; reached < limit; ++reached) {
    const uint8_t* tip = centre + (reached + 1) * step;
    uint8_t anyGrew = 0;
    for (int i = 0; i < kArmRunPixels; ++i) {
      uint8_t difference = 0;
      for (int channel = 0; channel < kChannels; ++channel) {
        const uint8_t a = centre[channel * channelStride + i];
        const uint8_t b = tip[channel * channelStride + i];
        difference = std::max(difference, static_cast<uint8_t>(std::max(a, b) - std::min(a, b)));
      }
      const uint8_t grows = (lengths[i] == static_cast<uint8_t>(reached)) & (difference <= kColorTolerance);
      lengths[i] += grows;
      anyGrew |= grows;
    }
    if (anyGrew == 0) break;
  }
  return lengths;
}

void crossArms(const GuidePlanes& guide, Plane<Arms> arms, int limit, RowRange rows) {
  for (int y = rows.begin; y < rows.end; ++y) {
    for (int x = 0; x < arms.width; x += kArmRunPixels) {
      const auto grow = [&](ptrdiff_t step, int room) {
        return growArms(guide.at(x, y), guide.channelStride(), step, std::min(limit, room));
      };
      const ArmRun left = grow(-1, x + kArmRunPixels - 1);
      const ArmRun right = grow(1, arms.width - 1 - x);
      const ArmRun up = grow(-arms.width, y);
      const ArmRun down = grow(arms.width, arms.height - 1 - y);
      // A horizontal arm may have grown on into the neighbouring row.
      for (int i = 0; i < std::min(kArmRunPixels, arms.width - x); ++i) {
        arms.row(y)[x + i] = {static_cast<uint8_t>(std::min<int>(left[i], x + i)),
                              static_cast<uint8_t>(std::min<int>(right[i], arms.width - 1 - x - i)), up[i], down[i]};
      }
    }
  }
}

void crossArmsTask(const GuidePlanes& guide, Plane<Arms> arms, int limit, RowRange rows) {
  withWideVectors([&] { crossArms(guide, arms, limit, rows); });
}

template <typename Sum, typename Term>
void addTerms(const Sum* __restrict before, const Term* __restrict terms, Sum* __restrict after, int count) {
  for (int k = 0; k < count; ++k) after[k] = static_cast<Sum>(before[k] + terms[k]);
}

// `prefix` has room for a row of the volume and one more pixel. Its sums may wrap; their differences are right.
void crossHorizontalPass(uint16_t* prefix, const CostVolume& volume, Volume<uint16_t>& segmentSums,
                         Plane<const Arms> arms, RowRange rows) {
  const int depth = volume.paddedDepth();
  const auto before = [&](int x) { return prefix + ptrdiff_t{x} * depth; };
  std::fill_n(prefix, depth, 0);
  for (int y = rows.begin; y < rows.end; ++y) {
    for (int x = 0; x < arms.width; ++x) addTerms(before(x), volume.at(x, y), before(x + 1), depth);
    for (int x = 0; x < arms.width; ++x) {
      const uint16_t* begin = before(x - arms.row(y)[x].left);
      const uint16_t* end = before(x + arms.row(y)[x].right + 1);
      uint16_t* __restrict sums = segmentSums.at(x, y);
      for (int k = 0; k < depth; ++k) sums[k] = static_cast<uint16_t>(end[k] - begin[k]);
    }
  }
}

void divideBySupport(const uint32_t* begin, const uint32_t* end, uint32_t support, int count,
                     uint8_t* __restrict means) {
  const uint32_t reciprocal = ((1u << kReciprocalBits) + support / 2) / support;
  for (int k = 0; k < count; ++k) {
    means[k] = static_cast<uint8_t>(((end[k] - begin[k]) * reciprocal) >> kReciprocalBits);
  }
}

// A row of the vertical prefix holds the sums of a strip's costs, then the pixel counts of its columns.
int stripPrefixWidth(const CostVolume& volume) { return kStripColumns * (volume.paddedDepth() + 4); }

// `prefix` has one row more than the volume.
void crossVerticalPass(Plane<uint32_t> prefix, CostVolume& volume, const Volume<uint16_t>& segmentSums,
                       Plane<const Arms> arms, RowRange columns) {
  const int depth = volume.paddedDepth();
  const auto countsAbove = [&](int y) { return prefix.row(y) + kStripColumns * depth; };
  std::fill_n(prefix.row(0), prefix.width, 0);
  for (int left = columns.begin; left < columns.end; left += kStripColumns) {
    const int width = std::min(kStripColumns, columns.end - left);
    for (int y = 0; y < arms.height; ++y) {
      addTerms(prefix.row(y), segmentSums.at(left, y), prefix.row(y + 1), width * depth);
      for (int i = 0; i < width; ++i) countsAbove(y + 1)[i] = countsAbove(y)[i] + arms.row(y)[left + i].segmentLength();
    }
    for (int y = 0; y < arms.height; ++y) {
      for (int i = 0; i < width; ++i) {
        const int top = y - arms.row(y)[left + i].up;
        const int bottom = y + arms.row(y)[left + i].down + 1;
        divideBySupport(prefix.row(top) + i * depth, prefix.row(bottom) + i * depth,
                        countsAbove(bottom)[i] - countsAbove(top)[i], depth, volume.at(left + i, y));
      }
    }
  }
}

}  // namespace

Status crossAggregate(MemHandle mem, const DisparitySearch& search, CostVolume& volume, const uint8_t* guide,
                      int armReach, TaskPool* pool) {
  const int width = volume.width();
  const int height = volume.height();
  GuidePlanes planes(mem);
  PlaneBuffer<Arms> arms(mem);
  Volume<uint16_t> segmentSums(mem);
  PlaneBuffer<uint16_t> rowPrefixes(mem);  // one for each band, like the next
  PlaneBuffer<uint32_t> columnPrefixes(mem);
  RETURN_IF_FAILED(planes.split(guide, width, height));
  RETURN_IF_FAILED(arms.allocate(width, height));
  RETURN_IF_FAILED(segmentSums.allocate(width, height, volume.depth()));
  RETURN_IF_FAILED(rowPrefixes.allocate((width + 1) * volume.paddedDepth(), kSliceCount));
  RETURN_IF_FAILED(columnPrefixes.allocate(stripPrefixWidth(volume), (height + 1) * kSliceCount));

  const int limit = std::min(armReach / search.rowDivisor, kLongestArm);
  runTasks(pool, kSliceCount, [&](int band) {
    const RowRange rows = proportionalBand({0, height}, band, kSliceCount);
    crossArmsTask(planes, arms.view(), limit, rows);
    withWideVectors([&] { crossHorizontalPass(rowPrefixes.row(band), volume, segmentSums, arms.view(), rows); });
  });
  runTasks(pool, kSliceCount, [&](int band) {
    const Plane<uint32_t> prefix(columnPrefixes.row(band * (height + 1)), columnPrefixes.width(), height + 1);
    const RowRange columns = proportionalBand({0, width}, band, kSliceCount);
    withWideVectors([&] { crossVerticalPass(prefix, volume, segmentSums, arms.view(), columns); });
  });
  return Status::kOk;
}

}  // namespace zelvorin::calib
