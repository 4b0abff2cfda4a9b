#include "qel/geometry/resize.h"

#include <cstring>

#include "qel/geometry/area_kernels.h"
#include "qel/geometry/border.h"
#include "qel/geometry/linear_tap.h"
#include "qel/kernel_support.h"
#include "runtime/byte_pairs.h"
#include "runtime/wide_vectors.h"

namespace zelvorin::qel {
namespace {

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

bool nearlyEqual(double a, double b) { return std::abs(a - b) < kEpsilon; }
bool isWhole(double value) { return nearlyEqual(value, roundTo(value)); }

// Where the destination's pixel centres lie on one axis of the source.
struct AxisMap {
  AxisMap(double start, double extent, int count) : scale(extent / count), origin(scale * 0.5 + start - 0.5) {}

  double position(int index) const { return origin + index * scale; }
  bool shrinksByWholeFactor() const { return isWhole(scale) && roundTo(scale) >= 1; }

  double scale;
  double origin;
};

struct Mapping {
  AxisMap x;
  AxisMap y;
};

int nearestIndex(double position, int length) {
  return position > 0 ? std::min(truncateTo(position + 0.5), length - 1) : 0;
}

template <typename Count>
void gatherPixels(const uint8_t* in, const int* xofs, uint8_t* out, int width, Count pixelSize) {
  for (int x = 0; x < width; ++x, out += pixelSize) std::memcpy(out, in + xofs[x], pixelSize);
}

void resizeNearest(const Mat& src, Mat& dst, const Mapping& mapping) {
  Scratch<int> xofs(dst.cols);
  for (int x = 0; x < dst.cols; ++x) xofs[x] = nearestIndex(mapping.x.position(x), src.cols) * src.elemSize();
  forRowStripes(dst.size(), [&](Range rows) {
    withConstant<1, 2, 3, 4, 6, 8, 12>(src.elemSize(), [&](auto pixelSize) {
      for (int y = rows.start; y < rows.end; ++y) {
        const uint8_t* in = src.ptr(nearestIndex(mapping.y.position(y), src.rows));
        gatherPixels(in, xofs.data(), dst.ptr(y), dst.cols, pixelSize);
      }
    });
  });
}

template <typename T, typename Weight>
using LinearRowKernel = void (*)(const T* upper, const T* lower, T* out, int width, const LinearTap<Weight>* columns,
                                 Weight fy);

// One output row from the source rows above and below it; `fy` is the weight of the lower one.
template <int kChannels>
void resizeLinearRow_8u(const uint8_t* upper, const uint8_t* lower, uint8_t* out, int width,
                        const LinearTap<int>* columns, int fy) {
  for (int x = 0; x < width; ++x) {
    const LinearTap<int> column = columns[x];
    for (int channel = 0; channel < kChannels; ++channel) {
      const int left = column.index * kChannels + channel;
      const int above = interpolateFixed(upper[left], upper[left + kChannels], column.weight);
      const int below = interpolateFixed(lower[left], lower[left + kChannels], column.weight);
      *out++ = static_cast<uint8_t>(interpolateFixed(above, below, fy));
    }
  }
}

// The same for one channel. Fetching is a loop of its own so that the arithmetic vectorises.
void resizeLinearRow_8u1(const uint8_t* upper, const uint8_t* lower, uint8_t* out, int width,
                         const LinearTap<int>* columns, int fy) {
  constexpr int kRun = 256;
  withWideVectors([=] {
    BytePair above[kRun], below[kRun];
    for (int start = 0; start < width; start += kRun) {
      const int count = std::min(kRun, width - start);
      const LinearTap<int>* taps = columns + start;
#pragma GCC unroll 4
      for (int i = 0; i < count; ++i) {
        above[i] = loadUnaligned<BytePair>(upper + taps[i].index);
        below[i] = loadUnaligned<BytePair>(lower + taps[i].index);
      }
      uint8_t* __restrict pixels = out + start;
      for (int i = 0; i < count; ++i) {
        const auto weight = static_cast<int16_t>(taps[i].weight);
        pixels[i] =
            interpolateBytes(interpolateBytes(firstOf(above[i]), secondOf(above[i]), weight),
                             interpolateBytes(firstOf(below[i]), secondOf(below[i]), weight), static_cast<int16_t>(fy));
      }
    }
  });
}

constexpr auto resizeLinearRow_8u3 = resizeLinearRow_8u<3>;

// The horizontal differences are taken in float, all else in double.
void resizeLinearRow_32f(const float* upper, const float* lower, float* out, int width,
                         const LinearTap<double>* columns, double fy) {
  for (int x = 0; x < width; ++x) {
    const auto [left, alpha] = columns[x];
    const double above = upper[left] + alpha * (upper[left + 1] - upper[left]);
    const double below = lower[left] + alpha * (lower[left + 1] - lower[left]);
    out[x] = saturateToFloat(above + (below - above) * fy);
  }
}

// Every tap has two samples, so a lone row or column is doubled.
Mat atLeastTwoByTwo(const Mat& src) {
  if (src.rows >= 2 && src.cols >= 2) return src;
  Mat doubled;
  copyMakeBorder(src, doubled, 0, src.rows < 2 ? 1 : 0, 0, src.cols < 2 ? 1 : 0, BorderType::kReplicate);
  return doubled;
}

template <typename T, typename Weight>
void resizeLinearRows(const Mat& src, Mat& dst, const Mapping& mapping, LinearTap<Weight> (*tapAt)(double, int),
                      LinearRowKernel<T, Weight> kernel) {
  const Mat source = atLeastTwoByTwo(src);
  Scratch<LinearTap<Weight>> columns(dst.cols);
  for (int x = 0; x < dst.cols; ++x) columns[x] = tapAt(mapping.x.position(x), source.cols);
  forRowStripes(dst.size(), [&](Range rows) {
    for (int y = rows.start; y < rows.end; ++y) {
      const auto [upper, fy] = tapAt(mapping.y.position(y), source.rows);
      kernel(source.ptr<T>(upper), source.ptr<T>(upper + 1), dst.ptr<T>(y), dst.cols, columns.data(), fy);
    }
  });
}

void resizeLinear(const Mat& src, Mat& dst, const Mapping& mapping) {
  const auto func = src.elemSize() == 1 ? resizeLinearRow_8u1 : (src.elemSize() == 3 ? resizeLinearRow_8u3 : nullptr);
  QEL_ASSERT(func != 0);
  resizeLinearRows(src, dst, mapping, fixedTapAt<double>, func);
}

void resizeLinear_32f(const Mat& src, Mat& dst, const Mapping& mapping) {
  const auto func = src.type() == k32F ? resizeLinearRow_32f : nullptr;
  QEL_ASSERT(func != 0);
  resizeLinearRows(src, dst, mapping, linearTapAt<double>, func);
}

}  // namespace

void resizeAreaFast(const Mat& src, Mat& dst, int scale_x, int scale_y) {
  const AreaFastKernel func = areaFastKernel(src.depth());
  QEL_ASSERT(func != 0);
  QEL_ASSERT(!src.empty() && dst.type() == src.type());
  QEL_ASSERT(src.cols == int64_t{dst.cols} * scale_x && src.rows == int64_t{dst.rows} * scale_y);
  forRowStripes(dst.size(), [&](Range rows) { func(src, dst, {scale_x, scale_y}, rows); });
}

void resizeArea(const Mat& src, Mat& dst, double scale_x, double scale_y) {
  const AreaKernel func = areaKernel(src.depth());
  const int cn = src.channels();
  QEL_ASSERT(func != 0 && cn <= 4);
  QEL_ASSERT(!src.empty() && dst.type() == src.type() && scale_x >= 0 && scale_y >= 0);
  const AreaTables tables(src, dst.size(), scale_x, scale_y);
  forRowStripes(dst.size(), [&](Range rows) { func(src, dst, tables, rows); });
}

void resize(const Mat& src, Mat& dst, const SourceRect& srect, Size dsize, Interpolation interpolation) {
  const Size ssize = src.size();
  QEL_ASSERT(ssize.area() > 0 && dsize.area() > 0);
  if (!(srect.area() > 0 && srect.inSize(ssize))) {
    failAssertion("srect.area() > 0 && srect.inSize(ssize.cast<double>())", QEL_HERE);
  }
  const Mat source = createApartFrom(src, dst, dsize, src.type());

  const bool onGrid = isWhole(srect.x) && isWhole(srect.y);
  const auto boxesOf = [&](int boxWidth, int boxHeight) {
    return Mat(source, Rect{roundTo(srect.x), roundTo(srect.y), boxWidth * dsize.width, boxHeight * dsize.height});
  };
  if (onGrid && nearlyEqual(srect.width, dsize.width) && nearlyEqual(srect.height, dsize.height)) {
    return boxesOf(1, 1).copyTo(dst);
  }

  const Mapping mapping{{srect.x, srect.width, dsize.width}, {srect.y, srect.height, dsize.height}};
  if (source.depth() == k32F || source.depth() == k64F) {
    QEL_ASSERT(interpolation == INTER_LINEAR);
    return resizeLinear_32f(source, dst, mapping);
  }

  const bool areaFast = onGrid && mapping.x.shrinksByWholeFactor() && mapping.y.shrinksByWholeFactor();
  if (areaFast && (interpolation == INTER_LINEAR || interpolation == INTER_AREA)) {
    const Size box{roundTo(mapping.x.scale), roundTo(mapping.y.scale)};
    return resizeAreaFast(boxesOf(box.width, box.height), dst, box.width, box.height);
  }
  switch (interpolation) {
    case INTER_NEAREST: return resizeNearest(source, dst, mapping);
    case INTER_LINEAR: return resizeLinear(source, dst, mapping);
    case INTER_AREA: return resizeArea(source, dst, mapping.x.scale, mapping.y.scale);
  }
  QEL_ERROR(kBadArgument, "Unknown interpolation method");
}

void resize(const Mat& src, Mat& dst, Size dsize, double fx, double fy, Interpolation interpolation) {
  const Size ssize = src.size();
  QEL_ASSERT(ssize.area() > 0);
  QEL_ASSERT(dsize.area() > 0 || (fx > 0 && fy > 0));
  if (dsize.width == 0 || dsize.height == 0) {
    dsize = {truncateTo(ssize.width * fx + 0.5), truncateTo(ssize.height * fy + 0.5)};
    QEL_ASSERT(dsize.area() > 0);
  } else {
    fx = static_cast<double>(dsize.width) / ssize.width;
    fy = static_cast<double>(dsize.height) / ssize.height;
  }
  const SourceRect srect{0, 0, std::min<double>(dsize.width / std::max(fx, kEpsilon), ssize.width),
                         std::min<double>(dsize.height / std::max(fy, kEpsilon), ssize.height)};
  resize(src, dst, srect, dsize, interpolation);
}

}  // namespace zelvorin::qel
