/*
 * Computes how much larger the narrower camera shows things than the wider one, in pixels of the
 * current image sizes. calibratedScaleRatio uses a closed form at one pixel when the odd lens
 * terms are negligible, and otherwise measures the narrower image's corners after rectification.
 * Both report failure as NaN, which leads to the plain focal ratio and finally to 1. The measuring
 * path may also fill in the record's current sizes.
 */
#include "calib/blob/scale_ratio.h"

#include <cmath>
#include <limits>

#include "calib/blob/rectify_params.h"
#include "calib/rectify/calibrated.h"
#include "calib/rectify/lens_model.h"

namespace zelvorin::calib {
namespace {

constexpr double kNegligibleOddTerm = 0.0001;
constexpr float kMostDeviationFromFocalRatio = 1.0f;
constexpr float kNoRatio = std::numeric_limits<float>::quiet_NaN();

float toFloat(int64_t value) { return static_cast<float>(value); }

bool lacksOddTerms(const LensTerms& lens) {
  return std::abs(lens.odd[0]) <= kNegligibleOddTerm && std::abs(lens.odd[1]) <= kNegligibleOddTerm;
}

// A ratio of 2 with current widths of 4000 for the wider and 2000 for the narrower camera gives 4.
// A narrower width of 0 gives infinity or NaN, which calibratedScaleRatio filters out.
float inCurrentPixels(float ratio, const PairCaliRecord& record) {
  return ratio * toFloat(record.widerCurrent.width) / toFloat(record.narrowerCurrent.width);
}

// How far to the left the lens moves a pixel, by its even radial and its tangential terms. It does not round as
// the lens model of the rectification does, and so stays apart from that.
float leftwardShift(const Intrinsics& camera, const LensTerms& lens, float column, float row) {
  const float x = (column - camera.cx) / camera.fx;
  const float y = (row - camera.cy) / camera.fy;
  const float r2 = x * x + y * y;
  const float radial = 1 + lens.k1 * r2 + lens.k2 * (r2 * r2) + lens.k3 * (r2 * r2 * r2);
  const float p1 = splitSizeField(lens.widthField).tangential;
  const float p2 = splitSizeField(lens.heightField).tangential;
  const float distorted = x * radial + 2 * p1 * x * y + p2 * (r2 + 2 * x * x);
  return column - (camera.cx + camera.fx * distorted);
}

// The ratio of focal lengths, corrected by what the two lenses do to one pixel.
float closedFormRatio(float column, float row, const PairCaliRecord& record) {
  const float focalRatio = (record.narrower.fx / record.wider.fx + record.narrower.fy / record.wider.fy) * 0.5f;
  // Scales the distance from the image centre: with a focal ratio of 2 and both sides 4000,
  // position 3000 becomes 1500 - 1000 + 2000 = 2500.
  const auto toWider = [&](float position, int32_t narrowerSide, int32_t widerSide) {
    return position / focalRatio - toFloat(narrowerSide) / focalRatio / 2 + toFloat(widerSide / 2);
  };
  const float narrowerShift = leftwardShift(record.narrower, record.narrowerLens, column, row);
  const float widerShift = leftwardShift(record.wider, record.widerLens,
                                         toWider(column, record.narrowerCalibrated.width, record.widerCalibrated.width),
                                         toWider(row, record.narrowerCalibrated.height, record.widerCalibrated.height));
  if (!std::isfinite(narrowerShift) || !std::isfinite(widerShift)) return kNoRatio;
  const float widerWidth = toFloat(record.widerCalibrated.width);
  // Without any shift this is the focal ratio. With width 4000, ratio 2 and shifts of 10 (wider)
  // and 4 (narrower), it is 4000 / (2000 + 2 * (10 - 2)), about 1.984. The narrower shift is
  // divided by the ratio to bring it into the wider camera's pixels.
  return inCurrentPixels(widerWidth / (widerWidth / focalRatio + 2 * (widerShift - narrowerShift / focalRatio)),
                         record);
}

float distance(Point2f a, Point2f b) { return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y)); }

// Measures how wide the narrower camera's image appears in the wider one's.
float projectedRatio(PairCaliRecord& record) {
  RectifyParams params;
  packRectifyRecord(record, params);
  std::array<Point2f, 4> corners = stereoRectifyRecord(params);

  const Distortion lens = {
      .k1 = record.widerLens.k1, .k2 = record.widerLens.k2, .k3 = record.widerLens.k3, .odd = record.widerLens.odd};
  // Held in 64 bits so that doubling it, or multiplying it by the current width below, cannot
  // overflow.
  const int64_t widerWidth = record.widerCalibrated.width;
  for (Point2f& corner : corners) {
    corner = distortPoint(lens, record.wider, corner);
    // A NaN coordinate fails these comparisons and so counts as outside.
    const bool inside = corner.x >= 0 && corner.x <= toFloat(widerWidth) && corner.y >= 0 &&
                        corner.y <= toFloat(record.widerCalibrated.height);
    if (!inside) return kNoRatio;
  }
  // Divides the width by the mean of two opposite edges: edges of 1990 and 2010 in a width of 4000
  // give 8000 / 4000 = 2.
  const float ratio = toFloat(2 * widerWidth) / (distance(corners[1], corners[0]) + distance(corners[2], corners[3]));
  if (std::abs(ratio - record.narrower.fx / record.wider.fx) > kMostDeviationFromFocalRatio) return kNoRatio;
  return ratio * toFloat(record.narrowerCalibrated.width) * toFloat(record.widerCurrent.width) /
         toFloat(record.narrowerCurrent.width * widerWidth);
}

}  // namespace

float calibratedScaleRatio(int32_t x, int32_t y, PairCaliRecord& record) {
  const float ratio = lacksOddTerms(record.narrowerLens) && lacksOddTerms(record.widerLens)
                          ? closedFormRatio(toFloat(x), toFloat(y), record)
                          : projectedRatio(record);
  if (std::isfinite(ratio)) return ratio;
  // Needs no lens terms, but a zero focal length or current width can still spoil it, hence the
  // final 1.
  const float fallback =
      inCurrentPixels((record.narrower.fx + record.narrower.fy) / (record.wider.fx + record.wider.fy), record);
  return std::isfinite(fallback) ? fallback : 1.0f;
}

}  // namespace zelvorin::calib
