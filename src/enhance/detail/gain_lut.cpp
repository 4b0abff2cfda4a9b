/*
 * Builds gain tables for pixel differences and applies them row by row. The applying loops
 * subtract the reference from the pixel, look up a gain by the result and let boost() scale and
 * clamp; the blend first mixes two gains by a weight looked up from a third plane. Each output
 * pixel depends only on the same position of its inputs, so rows can be split among bands freely.
 */
#include "enhance/detail/gain_lut.h"

#include <cmath>

#include "runtime/bands.h"
#include "runtime/numeric.h"

namespace zelvorin::enhance {
namespace {

constexpr int kGainBits = 7;
constexpr int kWeightBits = 10;
constexpr int kFullWeight = 1 << kWeightBits;

// The shift floors, so a pixel just below its reference darkens sooner than one just above it brightens.
uint8_t boost(int pixel, int difference, int64_t gain) {
  // With a gain of 64, a difference of -1 gives -64 >> 7 = -1, while +1 gives 0.
  return saturate<uint8_t>(pixel + ((difference * gain) >> kGainBits));
}

}  // namespace

void buildGainLut(GainLut& table, int32_t sigma, int32_t amplitude, int32_t cap) {
  const auto width = static_cast<float>(sigma);
  const float falloff = 1 / (width * width + width * width);
  const int64_t limit = int64_t{cap} * (1 << kGainBits);
  // The loop fills the other entries from 1 to 511; entry 0 matches no byte difference and is left
  // unset.
  table[kGainLutCentre] = 0;
  for (int d = 1; d <= 255; ++d) {
    const double bell = std::exp(static_cast<double>(static_cast<float>(-d * d) * falloff));
    int32_t gain = truncateTo(std::fma(1 - bell, amplitude, 0.5));
    // `limit` is in 1/128 of a level: a cap of 20 gives 2560, so a gain of 36 at d = 100 (3600) is
    // lowered to 26, which adds 20.
    if (cap != 0 && int64_t{gain} * d > limit) {
      gain = truncateTo(static_cast<float>(limit) / static_cast<float>(d) + 0.5f);
    }
    table[kGainLutCentre + d] = table[kGainLutCentre - d] = gain;
  }
}

void buildRampLut(WeightLut& table, int32_t end, int32_t start) {
  const double length = static_cast<double>(end) - start;
  for (int i = 0; i < std::ssize(table); ++i) {
    const double along = static_cast<double>(i) - start;
    if (i < start) {
      table[i] = 0;
    } else {
      // Halfway along, the weight is a quarter: start 10, end 20 and i = 15 give 25 * 1024 / 100 =
      // 256. With start >= end the division is not reached.
      table[i] = i < end ? truncateTo(along * along * kFullWeight / (length * length)) : kFullWeight;
    }
  }
}

void applyGainLut(Plane<const uint8_t> source, Plane<const uint8_t> reference, const GainLut& table, Plane<uint8_t> out,
                  RowRange rows) {
  for (int y = rows.begin; y < rows.end; ++y) {
    std::transform(
        source.row(y), source.row(y) + source.width, reference.row(y), out.row(y),
        [&](int pixel, int smooth) { return boost(pixel, pixel - smooth, table[kGainLutCentre + pixel - smooth]); });
  }
}

void applyGainLutInPlace(Plane<const uint8_t> source, Plane<uint8_t> reference, const GainLut& table, RowRange rows) {
  // This works because each reference pixel is read before it is overwritten.
  applyGainLut(source, reference, table, reference, rows);
}

void gainLutThreaded(Plane<const uint8_t> source, Plane<const uint8_t> reference, const GainLut& table,
                     Plane<uint8_t> out) {
  const auto gainLutWorker = [&](RowRange band) { applyGainLut(source, reference, table, out, band); };
  runBands(source.rows(), gainLutWorker);
}

void applyGainLutBlendRows(const BlendedGainInput& in, const BlendedGainLuts& tables, Plane<uint8_t> out,
                           RowRange rows) {
  for (int y = rows.begin; y < rows.end; ++y) {
    for (int x = 0; x < in.source.width; ++x) {
      const int pixel = in.source.at(x, y);
      const int difference = pixel - in.reference.at(x, y);
      const int64_t strong = tables.strong[kGainLutCentre + difference];
      const int64_t mild = tables.mild[kGainLutCentre + difference];
      const int weight = tables.mildWeight[in.weightIndex.at(x, y)];
      // Weight 0 keeps the strong gain and 1024 gives the mild one. Strong 40, mild 20 and weight
      // 512 give 40 + (-9728 >> 10) = 30.
      out.at(x, y) = boost(pixel, difference, strong + (((mild - strong) * weight + kFullWeight / 2) >> kWeightBits));
    }
  }
}

void applyGainLutBlend(const BlendedGainInput& in, const BlendedGainLuts& tables, Plane<uint8_t> out) {
  runBands(in.source.rows(), [&](RowRange band) { applyGainLutBlendRows(in, tables, out, band); });
}

}  // namespace zelvorin::enhance
