/*
 * Samples a source image at fixed-point positions, one kernel instance per element type, chosen by
 * depth through the two lookup functions. The nearest kernel copies the pixel at each whole
 * position; the bilinear one blends a 2 by 2 square with weights looked up by the packed fraction.
 * Both reach the source through BorderedSource, which decides what a position outside the image
 * stands for. Bytes are blended in integers, other types with float weights.
 */
#include "qel/geometry/remap_kernels.h"

#include "qel/kernel_support.h"

namespace zelvorin::qel {
namespace {

// The weights of the top left, top right, bottom left and bottom right neighbour, by fraction index. The compiler
// builds both tables, so no call has to see whether they are ready.
template <typename Weight>
using WeightTable = std::array<std::array<Weight, 4>, kFractionPairs>;

// Entry 536 is row 16, column 24, so fy = 0.5 and fx = 0.75, and the weights are 0.125, 0.375,
// 0.125 and 0.375.
constexpr WeightTable<float> bilinearTabF32 = [] {
  WeightTable<float> table{};
  for (int index = 0; index < kFractionPairs; ++index) {
    const int row = index / kFractionSteps;
    const float fy = static_cast<float>(row) / kFractionSteps;
    const float fx = static_cast<float>(index % kFractionSteps) / kFractionSteps;
    table[index] = {(1 - fy) * (1 - fx), (1 - fy) * fx, fy * (1 - fx), fy * fx};
  }
  return table;
}();

constexpr int kByteWeightBits = 15;

constexpr WeightTable<int16_t> bilinearTabI16 = [] {
  WeightTable<int16_t> table{};
  for (int index = 0; index < kFractionPairs; ++index) {
    for (int k = 0; k < 4; ++k) {
      // Each weight is a multiple of 1/1024, so scaling by 32768 gives a whole number and
      // truncation loses nothing. Only the weight 1 of entry 0 exceeds int16_t.
      table[index][k] = truncateTo<int16_t>(bilinearTabF32[index][k] * (1 << kByteWeightBits));
    }
  }
  table[0][3] = 1;  // a whole weight does not fit; this makes the sum right
  return table;
}();

template <typename T>
std::array<T, 4> scalarToPixel(const Scalar& scalar) {
  std::array<T, 4> pixel;
  std::transform(scalar.begin(), scalar.end(), pixel.begin(), [](double value) {
    if constexpr (std::is_same_v<T, float>) {
      return saturateToFloat(value);
    } else {
      return toElement<T>(value);
    }
  });
  return pixel;
}

// The source with what lies around it.
template <typename T>
class BorderedSource {
 public:
  BorderedSource(const Mat& src, BorderType borderType, const Scalar& borderValue)
      : values_(src.plane<T>()),
        size_(src.size()),
        channels_(src.channels()),
        borderType_(borderType),
        borderPixel_(scalarToPixel<T>(borderValue)) {}

  // Whether a square of pixels with this top left corner lies inside.
  bool holds(int x, int y, int side) const {
    return x >= 0 && y >= 0 && x + side <= size_.width && y + side <= size_.height;
  }
  // Not the opposite of holds: a square across an edge satisfies neither. With width 4 and side 2,
  // x from 0 to 2 can be held, -2 and 4 miss, and -1 and 3 straddle.
  bool misses(int x, int y, int side) const {
    return x <= -side || y <= -side || x >= size_.width || y >= size_.height;
  }

  const T* inside(int x, int y) const { return values_.row(y) + x * channels_; }
  // The result may point into this object, so it must not outlive it. Each axis is mapped by
  // itself, which covers corners too. An outside position under kTransparent is fatal in
  // borderIndex, so callers must skip it beforehand.
  const T* anywhere(int x, int y) const {
    if (borderType_ == BorderType::kConstant && !holds(x, y, 1)) return borderPixel_.data();
    return inside(borderIndex(x, size_.width, borderType_), borderIndex(y, size_.height, borderType_));
  }

 private:
  Plane<const T> values_;
  Size size_;
  int channels_;
  BorderType borderType_;
  std::array<T, 4> borderPixel_;
};

template <typename T>
void remapNearest(const Mat& src, Mat& dst, const Mat& xy, BorderType borderType, const Scalar& borderValue) {
  const int cn = src.channels();
  // The border pixel has four values and is read once per channel.
  QEL_ASSERT(cn <= 4);
  // Every position lies outside an empty source. The constant and the transparent border still say what to write
  // there; the others have no pixel to copy.
  QEL_ASSERT(!src.empty() || borderType == BorderType::kConstant || borderType == BorderType::kTransparent);
  const BorderedSource<T> source(src, borderType, borderValue);
  for (int y = 0; y < dst.rows; ++y) {
    const int16_t* position = xy.ptr<int16_t>(y);
    T* out = dst.ptr<T>(y);
    for (int x = 0; x < dst.cols; ++x, position += 2, out += cn) {
      // Must come before the lookup, which cannot serve this border type. With an empty source it
      // skips every pixel.
      if (borderType == BorderType::kTransparent && !source.holds(position[0], position[1], 1)) continue;
      const T* pixel = source.anywhere(position[0], position[1]);
      for (int channel = 0; channel < cn; ++channel) out[channel] = pixel[channel];
    }
  }
}

template <typename T>
T blend(T topLeft, T topRight, T bottomLeft, T bottomRight, int fraction) {
  const auto weigh = [&](const auto& weights) {
    return weights[0] * topLeft + weights[1] * topRight + weights[2] * bottomLeft + weights[3] * bottomRight;
  };
  if constexpr (std::is_same_v<T, uint8_t>) {
    // Half of the divisor is added to round to nearest. Pixels 10, 20, 30 and 40 at fraction 536
    // sum to 901120, or 27.5 after division, and come out as 28.
    return clampToByte((weigh(bilinearTabI16[fraction]) + (1 << (kByteWeightBits - 1))) >> kByteWeightBits);
  } else {
    return toElement<T>(weigh(bilinearTabF32[fraction]));
  }
}

template <typename T, typename Count>
void remapBilinearRow(const BorderedSource<T>& source, BorderType borderType, const int16_t* positions,
                      const uint16_t* fractions, T* out, int width, Count channels) {
  for (int i = 0; i < width; ++i, out += channels) {
    const int x = positions[2 * i];
    const int y = positions[2 * i + 1];
    // A uint16_t can exceed the table, so the modulo keeps the index within it.
    const int fraction = fractions[i] % kFractionPairs;
    const auto blendPixels = [&](const T* topLeft, const T* topRight, const T* bottomLeft, const T* bottomRight) {
      for (int c = 0; c < channels; ++c) {
        out[c] = blend(topLeft[c], topRight[c], bottomLeft[c], bottomRight[c], fraction);
      }
    };
    // With all four neighbours inside, no border lookup is needed. The last column and row fail
    // this test even when the fraction is zero.
    if (source.holds(x, y, 2)) {
      const T* upper = source.inside(x, y);
      const T* lower = source.inside(x, y + 1);
      blendPixels(upper, upper + channels, lower, lower + channels);
    } else if (borderType == BorderType::kConstant && source.misses(x, y, 2)) {
      std::copy_n(source.anywhere(x, y), int{channels}, out);
    } else if (borderType != BorderType::kTransparent) {
      blendPixels(source.anywhere(x, y), source.anywhere(x + 1, y), source.anywhere(x, y + 1),
                  source.anywhere(x + 1, y + 1));
    }
  }
}

template <typename T>
void remapBilinear(const Mat& src, Mat& dst, const Mat& xy, const Mat& fxy, BorderType borderType,
                   const Scalar& borderValue) {
  const int cn = src.channels();
  const Size ssize = src.size();
  // Unlike remapNearest, this refuses an empty source whatever the border type.
  QEL_ASSERT(cn <= 4 && ssize.area() > 0);
  const BorderedSource<T> source(src, borderType, borderValue);
  withConstant<1>(cn, [&](auto channels) {
    for (int y = 0; y < dst.rows; ++y) {
      remapBilinearRow(source, borderType, xy.ptr<int16_t>(y), fxy.ptr<uint16_t>(y), dst.ptr<T>(y), dst.cols, channels);
    }
  });
}

}  // namespace

NearestKernel nearestKernel(int depth) {
  switch (depth) {
    case k8U: return remapNearest<uint8_t>;
    case k8S: return remapNearest<int8_t>;
    case k16U: return remapNearest<uint16_t>;
    case k16S: return remapNearest<int16_t>;
    case k32S: return remapNearest<int32_t>;
    case k32F: return remapNearest<float>;
    case k64F: return remapNearest<double>;
    default: return nullptr;
  }
}

BilinearKernel bilinearKernel(int depth) {
  switch (depth) {
    case k8U: return remapBilinear<uint8_t>;
    case k16U: return remapBilinear<uint16_t>;
    case k16S: return remapBilinear<int16_t>;
    case k32F: return remapBilinear<float>;
    case k64F: return remapBilinear<double>;
    default: return nullptr;
  }
}

}  // namespace zelvorin::qel
