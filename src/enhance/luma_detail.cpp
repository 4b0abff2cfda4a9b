/*
 * Raises local luma contrast in two ways. One splits the luma into wavelet bands, boosts the low
 * band against its blur, adjusts the detail bands to match and transforms back. The other compares
 * the full-size luma with its median and blends two gain tables by a texture map made from the box
 * standard deviation. Both finish every step that reports a failure before they write to the
 * destination, which also lets the wavelet path run in place.
 */
#include "enhance/luma_detail.h"

#include <cmath>

#include "enhance/detail/db3.h"
#include "enhance/detail/gain_lut.h"
#include "enhance/filters/binomial_blur.h"
#include "enhance/filters/box_statistics.h"
#include "enhance/filters/median.h"
#include "runtime/numeric.h"

namespace zelvorin::enhance {
namespace {

// Doubles the low 32 bits of the gain as unsigned, where an overflow wraps instead of being
// undefined.
int32_t amplitudeOf(int64_t gain) { return static_cast<int32_t>(2 * static_cast<uint32_t>(gain)); }
int32_t capOf(const FilterParams& params) { return static_cast<int32_t>(params.cap); }

bool holdsItsRows(const PlanarImage& image) {
  return !image.bounds().empty() && image.plane[0] != nullptr && image.plane[1] != nullptr &&
         image.pitch[0] >= image.width && image.pitch[1] >= image.width;
}

Status checkArguments(const PlanarImage* src, const FilterParams* params, const PlanarImage* dst) {
  // The null tests must stay first, as the later terms dereference the pointers.
  const bool fit = src != nullptr && params != nullptr && dst != nullptr && sameSize(*src, *dst) &&
                   holdsItsRows(*src) && holdsItsRows(*dst);
  return fit ? Status::kOk : Status::kBadArgument;
}

void roundToBytes(Plane<const float> from, Plane<uint8_t> to) {
  // The size comes from `from`, so a larger `to` keeps its remaining columns and rows.
  for (int y = 0; y < from.height; ++y) {
    std::transform(from.row(y), from.row(y) + from.width, to.row(y),
                   [](float value) { return truncateTo<uint8_t>(value + 0.5f); });
  }
}

// Small coefficients, which are noise, shrink smoothly. Large ones follow the low band, so edges keep their shape.
float adjustDetail(float coefficient, float lowBandRatio) {
  // Below the limit the result is the cube over 100, which keeps the sign: 2 becomes 0.08 and 5
  // becomes 1.25. Near 10 it approaches the coefficient itself, so with a ratio of 1 the two
  // branches meet.
  constexpr float kNoiseLimit = 10;
  return std::abs(coefficient) < kNoiseLimit ? coefficient * coefficient * 0.01f * coefficient
                                             : lowBandRatio * coefficient;
}

// Adds to the low band what the boost added to its rounded copy.
void applyBoost(const Db3Bands& bands, Plane<const uint8_t> rounded, Plane<const uint8_t> boosted) {
  for (int y = 0; y < rounded.height; ++y) {
    for (int x = 0; x < rounded.width; ++x) {
      float& low = bands.ll.at(x, y);
      // Keeps the fraction that rounding dropped: a low value of 100.4, rounded to 100 and boosted
      // to 108, becomes 108.4.
      const float enhanced = static_cast<float>(boosted.at(x, y)) + low - static_cast<float>(rounded.at(x, y));
      // In that example the ratio is about 1.08, so a coefficient of 20 grows to about 21.6. A
      // ratio of 1 avoids a division by 0 and keeps a result near 0 from wiping out the detail.
      const float ratio = std::abs(enhanced) < 1 || low == 0 ? 1 : enhanced / low;
      for (const Plane<float>& band : {bands.lh, bands.hl, bands.hh})
        band.at(x, y) = adjustDetail(band.at(x, y), ratio);
      // Stored last, because `low` refers into the band and the ratio needs its old value.
      low = enhanced;
    }
  }
}

Status boostLowBand(MemHandle mem, const Db3Bands& bands, const FilterParams& params) {
  constexpr int kSigmaLevels = 4;
  GainLut gains;
  buildGainLut(gains, kSigmaLevels, amplitudeOf(params.gain), capOf(params));

  PlaneBuffer<uint8_t> rounded(mem);
  PlaneBuffer<uint8_t> boosted(mem);
  RETURN_IF_FAILED(rounded.allocate(bands.ll.width, bands.ll.height));
  RETURN_IF_FAILED(boosted.allocate(bands.ll.width, bands.ll.height));
  roundToBytes(bands.ll, rounded.view());
  // `boosted` first holds the blur, which the next call reads along with the rounded band before
  // applyBoost takes the final values from the same plane.
  RETURN_IF_FAILED(binomialBlurThreaded(mem, rounded.view(), boosted.view(), kBlurLevel5x5));
  gainLutThreaded(rounded.view(), boosted.view(), gains, boosted.view());
  applyBoost(bands, rounded.view(), boosted.view());
  return Status::kOk;
}

// The smoothed standard deviation around each pixel.
Status measureTexture(Plane<const uint8_t> luma, Plane<uint8_t> scratch, Plane<uint8_t> texture) {
  constexpr int kRadius = 2;
  constexpr int kBlurLevel = 5;
  // The deviation needs a plane of its own, since the blur then reads it to fill `texture`.
  RETURN_IF_FAILED(boxStatsThreaded(kHeap, luma, scratch, kRadius));
  return binomialBlurThreaded(kHeap, scratch, texture, kBlurLevel);
}

}  // namespace

Status enhanceLumaDetail(MemHandle mem, const PlanarImage* src, const FilterParams* params, const PlanarImage* dst) {
  constexpr int kMinSide = 6;
  // Has to come before the check, which rejects a null destination.
  if (dst == nullptr) dst = src;
  RETURN_IF_FAILED(checkArguments(src, params, dst));
  if (src->width < kMinSide || src->height < kMinSide) return Status::kBadArgument;

  // The transform has an inverse only for even sizes.
  Db3Workspace work(mem);
  // Clearing the lowest bit rounds a side down to even, so a width of 641 is processed as 640.
  RETURN_IF_FAILED(work.load(src->luma().crop({0, 0, src->width & ~1, src->height & ~1})));
  RETURN_IF_FAILED(db3DecimateThreaded(mem, work.full(), work.bands()));
  RETURN_IF_FAILED(boostLowBand(mem, work.bands(), *params));
  RETURN_IF_FAILED(db3SecondPassThreaded(mem, work.full(), work.bands()));

  // Supplies the last column or row of an odd side. The rounded result then overwrites the even
  // part, so the order matters.
  copyPlane(src->luma(), dst->luma());
  roundToBytes(work.full(), dst->luma());
  copyPlane(src->chroma(), dst->chroma());
  return Status::kOk;
}

Status enhanceLumaDetailBoxStats(MemHandle /*mem*/, const PlanarImage* src, const FilterParams* params,
                                 const PlanarImage* dst) {
  constexpr int kStrongSigmaLevels = 3;
  constexpr int kMildSigmaLevels = 5;
  constexpr int kMedianWindow = 7;
  // A start above the end makes the ramp a step: the mild gain takes over at a deviation of 25.
  constexpr int kRampEnd = 15;
  constexpr int kRampStart = 25;
  RETURN_IF_FAILED(checkArguments(src, params, dst));

  BlendedGainLuts tables;
  buildGainLut(tables.strong, kStrongSigmaLevels, amplitudeOf(params->gain), capOf(*params));
  // The mild table gets a third of the cap, rounded towards 0: a cap of 20 becomes 6.
  buildGainLut(tables.mild, kMildSigmaLevels, amplitudeOf(params->secondGain), capOf(*params) / 3);
  buildRampLut(tables.mildWeight, kRampEnd, kRampStart);

  PlaneBuffer<uint8_t> texture;
  PlaneBuffer<uint8_t> median;
  RETURN_IF_FAILED(texture.allocate(src->width, src->height));
  RETURN_IF_FAILED(median.allocate(src->width, src->height));
  // `median` is only scratch here. The texture must be finished before the next call fills that
  // plane with the real median.
  RETURN_IF_FAILED(measureTexture(src->luma(), median.view(), texture.view()));
  // A window of 7 reaches 3 pixels, so a side shorter than 3 is refused here, before anything is
  // written.
  RETURN_IF_FAILED(oddWindowFilterThreaded(src->luma(), median.view(), kMedianWindow));

  applyGainLutBlend({src->luma(), median.view(), texture.view()}, tables, dst->luma());
  copyPlane(src->chroma(), dst->chroma());
  return Status::kOk;
}

}  // namespace zelvorin::enhance
