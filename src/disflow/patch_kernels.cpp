/*
 * Gathers in one walk over a patch the sums from which both costs and gradients follow. sumOver
 * sends patches eight pixels wide to hand-written vector code and other widths to a scalar loop.
 * plain passes the sums on as they are, while meanNormalised corrects them afterwards, so the
 * loops need not know about the mean. Axes and wanted results are template arguments, which keeps
 * those choices out of the inner loops.
 */
#include "disflow/patch_kernels.h"

#include <bit>

#include "runtime/numeric.h"

namespace zelvorin::denseflow {
namespace {

// With kCost the derivative products are skipped, so alongX and alongY stay 0 and Ix and Iy are
// not read.
enum class Wanted { kCost, kStep };

template <typename Value>
struct Sums {
  Value difference{};
  Value square{};
  Value alongX{};
  Value alongY{};
};

template <FlowAxes kAxes, Wanted kWanted>
Sums<float> sumAnyWidth(const Patch& patch, const PatchSample& sample) {
  Sums<float> sums;
  for (int y = 0; y < patch.size.height; ++y) {
    for (int x = 0; x < patch.size.width; ++x) {
      const ptrdiff_t at = y * patch.stride + x;
      const uint8_t* upper = sample.base + y * sample.stride + x;
      float value = sample.w00 * upper[0] + sample.w01 * upper[1];
      if constexpr (kAxes == FlowAxes::kBoth) {
        value = value + sample.w10 * upper[sample.stride] + sample.w11 * upper[sample.stride + 1];
      }
      const float difference = value - patch.I0[at];
      sums.difference += difference;
      sums.square += difference * difference;
      if constexpr (kWanted == Wanted::kStep) sums.alongX += difference * patch.Ix[at];
      if constexpr (kWanted == Wanted::kStep && kAxes == FlowAxes::kBoth) sums.alongY += difference * patch.Iy[at];
    }
  }
  return sums;
}

// The compiler may not reorder float sums, so rows of eight are laid out in vectors by hand.
constexpr int kVectorWidth = 8;
// toFloats and the pixel form of loadRow depend on this: the first of two joined elements has to
// be the low half of the wider one.
static_assert(std::endian::native == std::endian::little);

using Bytes16 = uint8_t __attribute__((vector_size(16)));
using Shorts8 = int16_t __attribute__((vector_size(16)));
using Ints4 = int32_t __attribute__((vector_size(16)));
using Longs2 = uint64_t __attribute__((vector_size(16)));
using Floats4 = float __attribute__((vector_size(16)));

// Columns 0 to 3 are in left and 4 to 7 in right. folded adds column k to column k + 4, which
// leaves four partial sums for a row.
struct Row8 {
  Floats4 left;
  Floats4 right;

  Row8 operator+(const Row8& other) const { return {left + other.left, right + other.right}; }
  Row8 operator-(const Row8& other) const { return {left - other.left, right - other.right}; }
  Row8 operator*(const Row8& other) const { return {left * other.left, right * other.right}; }
  Row8 operator*(float factor) const { return {left * factor, right * factor}; }
  Floats4 folded() const { return left + right; }
};

// Joins the low and the high 16 bits of eight integers.
Row8 toFloats(Shorts8 low, Shorts8 high) {
  // The indices alternate between low and high, so each low half comes first. For -3 the halves
  // are 0xFFFD and 0xFFFF, which join to 0xFFFFFFFD.
  const auto left = std::bit_cast<Ints4>(__builtin_shufflevector(low, high, 0, 8, 1, 9, 2, 10, 3, 11));
  const auto right = std::bit_cast<Ints4>(__builtin_shufflevector(low, high, 4, 12, 5, 13, 6, 14, 7, 15));
  return {__builtin_convertvector(left, Floats4), __builtin_convertvector(right, Floats4)};
}

Row8 loadRow(const uint8_t* pixels) {
  const auto bytes = std::bit_cast<Bytes16>(Longs2{loadUnaligned<uint64_t>(pixels), 0});
  // Interleaving with zero bytes keeps pixels unsigned: 200 becomes 0x00C8, where sign extension
  // of the byte would give -56.
  const auto widened =
      __builtin_shufflevector(bytes, Bytes16{}, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
  return toFloats(std::bit_cast<Shorts8>(widened), Shorts8{});
}

Row8 loadRow(const int16_t* derivatives) {
  const auto values = loadUnaligned<Shorts8>(derivatives);
  // The shift spreads the sign bit over all 16 bits, giving 0 or -1, which is the high half that
  // sign extension needs.
  return toFloats(values, values >> 15);
}

float total(Floats4 lanes) { return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]); }

template <FlowAxes kAxes, Wanted kWanted>
Sums<float> sumWidthEight(const Patch& patch, const PatchSample& sample) {
  Sums<Floats4> sums;
  // The lower row of one round is the upper row of the next, so it is converted once and carried
  // over. The second load starts one pixel further on, and the two together cover nine columns.
  Row8 pixels = loadRow(sample.base), pixelsRight = loadRow(sample.base + 1);
  for (int y = 0; y < patch.size.height; ++y) {
    const ptrdiff_t at = y * patch.stride;
    Row8 value = pixels * sample.w00 + pixelsRight * sample.w01;
    // The upper row's share is already in value, so pixels and pixelsRight can be overwritten
    // here. The load also happens in the last round and for horizontal patches, so the row below
    // the patch must be readable there too.
    const uint8_t* below = sample.base + (y + 1) * sample.stride;
    pixels = loadRow(below);
    pixelsRight = loadRow(below + 1);
    if constexpr (kAxes == FlowAxes::kBoth) value = value + pixels * sample.w10 + pixelsRight * sample.w11;

    const Row8 difference = value - loadRow(patch.I0 + at);
    sums.difference += difference.folded();
    sums.square += (difference * difference).folded();
    if constexpr (kWanted == Wanted::kStep) {
      sums.alongX += (difference * loadRow(patch.Ix + at)).folded();
      if constexpr (kAxes == FlowAxes::kBoth) sums.alongY += (difference * loadRow(patch.Iy + at)).folded();
    }
  }
  return {total(sums.difference), total(sums.square), total(sums.alongX), total(sums.alongY)};
}

template <FlowAxes kAxes, Wanted kWanted>
Sums<float> sumOver(const Patch& patch, const PatchSample& sample) {
  return patch.size.width == kVectorWidth ? sumWidthEight<kAxes, kWanted>(patch, sample)
                                          : sumAnyWidth<kAxes, kWanted>(patch, sample);
}

template <FlowAxes kAxes, Wanted kWanted>
PatchStep plain(const Patch& patch, const PatchSample& sample) {
  const Sums<float> sums = sumOver<kAxes, kWanted>(patch, sample);
  return {sums.square, sums.alongX, sums.alongY};
}

template <FlowAxes kAxes, Wanted kWanted>
PatchStep meanNormalised(const Patch& patch, const PatchSample& sample) {
  // The mean m = sum(d) / n can be taken out afterwards, because the sum of (d - m)^2 equals
  // sum(d^2) - sum(d)^2 / n. For d = 1 and 3 that is 10 - 16 / 2 = 2, the same as (-1)^2 + 1^2.
  // The gradient loses m times the derivative's sum in the same way. The patch must not be empty,
  // since n divides.
  const Sums<float> sums = sumOver<kAxes, kWanted>(patch, sample);
  const float count = static_cast<float>(patch.size.width) * static_cast<float>(patch.size.height);
  // With kCost alongX and alongY are 0, so only the first member has a meaning, and the callers of
  // that form take just the cost.
  return {sums.square - sums.difference * sums.difference / count, sums.alongX - sums.difference * patch.sumX / count,
          kAxes == FlowAxes::kBoth ? sums.alongY - sums.difference * patch.sumY / count : 0};
}

}  // namespace

float patchSsd2D(const Patch& patch, const PatchSample& sample) {
  return plain<FlowAxes::kBoth, Wanted::kCost>(patch, sample).cost;
}

float patchSsdMeanNorm2D(const Patch& patch, const PatchSample& sample) {
  return meanNormalised<FlowAxes::kBoth, Wanted::kCost>(patch, sample).cost;
}

PatchStep patchStep2D(const Patch& patch, const PatchSample& sample) {
  return plain<FlowAxes::kBoth, Wanted::kStep>(patch, sample);
}

PatchStep patchStepMeanNorm2D(const Patch& patch, const PatchSample& sample) {
  return meanNormalised<FlowAxes::kBoth, Wanted::kStep>(patch, sample);
}

float patchSsd(const Patch& patch, const PatchSample& sample) {
  return plain<FlowAxes::kHorizontal, Wanted::kCost>(patch, sample).cost;
}

float patchSsdMeanNorm(const Patch& patch, const PatchSample& sample) {
  return meanNormalised<FlowAxes::kHorizontal, Wanted::kCost>(patch, sample).cost;
}

PatchStep patchStepH(const Patch& patch, const PatchSample& sample) {
  return plain<FlowAxes::kHorizontal, Wanted::kStep>(patch, sample);
}

PatchStep patchStepMeanNormH(const Patch& patch, const PatchSample& sample) {
  return meanNormalised<FlowAxes::kHorizontal, Wanted::kStep>(patch, sample);
}

}  // namespace zelvorin::denseflow
