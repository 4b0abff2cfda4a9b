/*
 * Shrinks images by averaging the source area under each destination pixel. Whole-number ratios go
 * through ResizeAreaFastBody, which averages equal boxes and picks a loop by element type and box
 * size. Other ratios go through ResizeAreaBody, which needs AreaTables built beforehand: lists of
 * source and destination positions with the share of each overlap. areaFastKernel and areaKernel
 * select the instantiation for a depth, and each kernel handles just the destination rows it is
 * given.
 */
#include "qel/geometry/area_kernels.h"

#include <functional>

#include "qel/kernel_support.h"
#include "runtime/wide_vectors.h"

namespace zelvorin::qel {
namespace {

template <typename T>
using WorkType = std::conditional_t<std::is_same_v<T, double>, double, float>;

// Rounds halves upwards, so for negative sums it differs from the other boxes.
template <typename T, typename Count>
void areaFast2x2(const T* upper, const T* lower, T* out, int width, Count channels) {
  // Adding 2 before the shift rounds to nearest: a sum of 7 gives 9 >> 2 = 2, and -2, a mean of
  // -0.5, gives 0.
  for (int x = 0; x < width; ++x) {
    for (int channel = 0; channel < channels; ++channel) {
      const int left = 2 * x * channels + channel;
      const int sum = upper[left] + upper[left + channels] + lower[left] + lower[left + channels];
      out[x * channels + channel] = static_cast<T>((sum + 2) >> 2);
    }
  }
}

template <typename T>
void halveRows(const Mat& src, Mat& dst, Range rows) {
  withConstant<1>(src.channels(), [&](auto channels) {
    for (int y = rows.start; y < rows.end; ++y) {
      areaFast2x2(src.ptr<T>(2 * y), src.ptr<T>(2 * y + 1), dst.ptr<T>(y), dst.cols, channels);
    }
  });
}

// Adds boxWidth neighbouring column sums for each output value and multiplies by 1 / area. With
// several channels the sums are interleaved, so a box steps by `channels` and starts at its own
// channel.
template <typename Sum, typename Count>
void averageColumnSums(const Sum* sums, uint8_t* out, int width, Count boxWidth, int channels, float scale) {
  using Total = std::conditional_t<sizeof(Sum) == 2, int32_t, int64_t>;
  const auto average = [=](const Sum* first, int stride) {
    Total total = 0;
    for (int i = 0; i < boxWidth; ++i) total += first[i * stride];
    return roundTo<uint8_t>(static_cast<float>(total) * scale);
  };
  if (channels == 1) {
    for (int x = 0; x < width; ++x) out[x] = average(sums + x * boxWidth, 1);
    return;
  }
  for (int x = 0; x < width; ++x) {
    for (int channel = 0; channel < channels; ++channel) {
      *out++ = average(sums + x * boxWidth * channels + channel, channels);
    }
  }
}

// Byte sums are exact in any order, so whole rows are added first, which vectorises.
template <typename Sum>
void averageByteBoxes(const Mat& src, Mat& dst, Size box, Range rows) {
  const int values = src.cols * src.channels();
  const float scale = 1.0f / static_cast<float>(box.area());
  Scratch<Sum> scratch(values);
  Sum* sums = scratch.data();
  for (int y = rows.start; y < rows.end; ++y) {
    // The first line is copied instead of added, so the sums need no clearing between output rows.
    std::copy_n(src.ptr(y * box.height), values, sums);
    for (int line = 1; line < box.height; ++line) {
      const uint8_t* in = src.ptr(y * box.height + line);
      std::transform(sums, sums + values, in, sums, std::plus<Sum>());
    }
    withConstant<3, 4>(box.width, [&](auto boxWidth) {
      averageColumnSums(sums, dst.ptr(y), dst.cols, boxWidth, dst.channels(), scale);
    });
  }
}

// The order of the additions decides how a float sum rounds: integers go in as exact groups of four.
template <typename T>
WorkType<T> sumOfBox(const T* corner, const Vector<int>& ofs) {
  WorkType<T> sum = 0;
  size_t k = 0;
  if constexpr (std::is_integral_v<T>) {
    // Four 16-bit values add up to at most 262140, which int and float both hold exactly, so
    // rounding can occur only when groups are added to the sum.
    for (; k + 4 <= ofs.size(); k += 4) {
      sum += static_cast<float>(corner[ofs[k]] + corner[ofs[k + 1]] + corner[ofs[k + 2]] + corner[ofs[k + 3]]);
    }
  }
  for (; k < ofs.size(); ++k) sum += corner[ofs[k]];
  return sum;
}

template <typename T>
void averageBoxes(const Mat& src, Mat& dst, Size box, Range rows) {
  const int channels = src.channels();
  const float scale = 1.0f / static_cast<float>(box.area());
  // Offsets of the box's elements from its corner, in elements and row by row. They are the same
  // for each box and channel, so one list serves the whole image.
  Vector<int> ofs;
  ofs.reserve(box.area());
  for (int y = 0; y < box.height; ++y) {
    for (int x = 0; x < box.width; ++x) ofs.push_back(y * src.step1() + x * channels);
  }
  for (int y = rows.start; y < rows.end; ++y) {
    const T* in = src.ptr<T>(y * box.height);
    T* out = dst.ptr<T>(y);
    for (int x = 0; x < dst.cols; ++x, in += box.width * channels) {
      for (int channel = 0; channel < channels; ++channel) *out++ = toElement<T>(sumOfBox(in + channel, ofs) * scale);
    }
  }
}

template <typename T>
void ResizeAreaFastBody(const Mat& src, Mat& dst, Size box, Range rows) {
  if constexpr (std::is_integral_v<T>) {
    const int channels = src.channels();
    if (box == Size{2, 2} && (channels == 1 || channels == 3 || channels == 4)) {
      return withWideVectors([&] { halveRows<T>(src, dst, rows); });
    }
  }
  if constexpr (std::is_same_v<T, uint8_t>) {
    // 65535 / 255 = 257 lines of white just fill a 16-bit column sum; one more would wrap.
    // Limiting the width as well keeps the total of a box near 16.8 million, within 32 bits.
    constexpr int kLongestNarrowSum = UINT16_MAX / UINT8_MAX;
    if (std::max(box.width, box.height) > kLongestNarrowSum) return averageByteBoxes<int64_t>(src, dst, box, rows);
    withWideVectors([&] { averageByteBoxes<uint16_t>(src, dst, box, rows); });
  } else {
    averageBoxes<T>(src, dst, box, rows);
  }
}

// Adds to `out`, so the caller has to clear it first. The table's positions already include the
// channel count.
template <typename T, typename Work>
void shrinkRow(const T* in, const Vector<AreaTabEntry>& xtab, int channelCount, Work* out) {
  withConstant<1>(channelCount, [&](auto channels) {
    for (const AreaTabEntry& entry : xtab) {
      for (int channel = 0; channel < channels; ++channel) {
        out[entry.di + channel] += in[entry.si + channel] * entry.alpha;
      }
    }
  });
}

template <typename T>
void ResizeAreaBody(const Mat& src, Mat& dst, const AreaTables& tables, Range rows) {
  using Work = WorkType<T>;
  const int values = dst.cols * dst.channels();
  Scratch<Work> scratch(2 * static_cast<size_t>(values));
  Work* buf = scratch.data();
  Work* sum = buf + values;
  int rowInBuf = -1;  // a source row that two destination rows share is shrunk once

  for (int y = rows.start; y < rows.end; ++y) {
    std::fill_n(sum, values, 0);
    for (int j = tables.rowTabStart[y]; j < tables.rowTabStart[y + 1]; ++j) {
      const AreaTabEntry entry = tables.ytab[j];
      // The buffer is kept from one destination row to the next. Three rows shrunk to two use
      // source rows 0 and 1, then 1 and 2, so row 1 is found here the second time.
      if (entry.si != rowInBuf) {
        std::fill_n(buf, values, 0);
        shrinkRow(src.ptr<T>(entry.si), tables.xtab, src.channels(), buf);
        rowInBuf = entry.si;
      }
      for (int i = 0; i < values; ++i) sum[i] += entry.alpha * buf[i];
    }
    std::transform(sum, sum + values, dst.ptr<T>(y), [](Work value) { return toElement<T>(value); });
  }
}

}  // namespace

// Each destination cell covers `scale` source pixels from dx * scale on and gets one entry per
// pixel it overlaps. Three pixels shrunk to two give the first cell pixels 0 and 1 with 2/3 and
// 1/3, and the second cell pixels 1 and 2 with 1/3 and 2/3.
Vector<AreaTabEntry> computeResizeAreaTab(int ssize, int dsize, int cn, double scale) {
  constexpr double kNegligibleOverlap = 0.001;  // pixels
  Vector<AreaTabEntry> tab;
  tab.reserve(static_cast<size_t>(ssize) + dsize);
  for (int dx = 0; dx < dsize; ++dx) {
    const size_t firstEntry = tab.size();
    const auto add = [&](int sx, double alpha) { tab.push_back({sx * cn, dx * cn, static_cast<float>(alpha)}); };
    const double begin = dx * scale;
    const double end = begin + scale;
    // A last cell that reaches past the source is measured by the part inside, so that its weights
    // still add up to 1.
    const double cellWidth = std::min(scale, ssize - begin);
    const int last = std::min(floorTo(end), ssize - 1);
    const int first = std::min(ceilTo(begin), last);

    if (first - begin > kNegligibleOverlap) add(first - 1, (first - begin) / cellWidth);
    for (int sx = first; sx < last; ++sx) add(sx, 1 / cellWidth);
    // cellWidth in the minimum covers a cell inside a single pixel. For scale 0.3 and dx 1 the
    // cell runs from 0.3 to 0.6: end - last is 0.6, but the share is 0.3 / 0.3 = 1.
    if (end - last > kNegligibleOverlap) add(last, std::min({end - last, 1.0, cellWidth}) / cellWidth);
    // Under an extreme enlargement the whole cell is negligible.
    if (tab.size() == firstEntry) add(std::min(floorTo(begin), last), 1);
  }
  return tab;
}

AreaTables::AreaTables(const Mat& src, Size dsize, double scale_x, double scale_y)
    : xtab(computeResizeAreaTab(src.cols, dsize.width, src.channels(), scale_x)),
      ytab(computeResizeAreaTab(src.rows, dsize.height, 1, scale_y)),
      rowTabStart(dsize.height + size_t{1}) {
  // The last entry of a row decides where the next row starts: di values of 0, 0, 1, 1 give 0, 2,
  // 4. This relies on element 0 starting as zero and on each row having at least one entry, which
  // computeResizeAreaTab ensures.
  for (size_t j = 0; j < ytab.size(); ++j) rowTabStart[ytab[j].di + 1] = static_cast<int>(j + 1);
}

AreaFastKernel areaFastKernel(int depth) {
  switch (depth) {
    case k8U: return ResizeAreaFastBody<uint8_t>;
    case k16U: return ResizeAreaFastBody<uint16_t>;
    case k16S: return ResizeAreaFastBody<int16_t>;
    case k32F: return ResizeAreaFastBody<float>;
    case k64F: return ResizeAreaFastBody<double>;
    // Callers have to check for null, the answer for a depth without a kernel.
    default: return nullptr;
  }
}

AreaKernel areaKernel(int depth) {
  switch (depth) {
    case k8U: return ResizeAreaBody<uint8_t>;
    case k16U: return ResizeAreaBody<uint16_t>;
    case k16S: return ResizeAreaBody<int16_t>;
    case k32F: return ResizeAreaBody<float>;
    case k64F: return ResizeAreaBody<double>;
    default: return nullptr;
  }
}

}  // namespace zelvorin::qel
