// The factory calibration of a camera pair. Calibration layouts call the narrower camera "main" and list it first; the
// wider one is "aux". A point moves between their frames as wider = rotation * narrower + translation.
#pragma once

#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>

#include "runtime/numeric.h"

namespace zelvorin::calib {

// Focal lengths and principal point, in pixels of the calibrated image.
struct Intrinsics {
  float fx = 0;
  float fy = 0;
  float cx = 0;
  float cy = 0;

  bool operator==(const Intrinsics&) const = default;
};

// A size field is a side of the calibrated image times this, plus a tangential coefficient.
constexpr int kSizeFieldScale = 100;

// The radial factor is 1 + k1 r^2 + k2 r^4 + k3 r^6 + odd[0] r + odd[1] r^3 + odd[2] r^5.
struct LensTerms {
  float k1 = 0;
  float k2 = 0;
  float widthField = 0;   // width * 100 + p1
  float heightField = 0;  // height * 100 + p2
  float k3 = 0;
  std::array<float, 3> odd = {};

  bool operator==(const LensTerms&) const = default;
};

template <std::floating_point Real>
struct SplitSizeField {
  int32_t size = 0;
  Real tangential = 0;
};

// Splits at the nearest hundred, so that the coefficient can be negative. The quotient has the field's precision.
template <std::floating_point Real>
constexpr SplitSizeField<Real> splitSizeField(Real field) {
  const int32_t size = truncateTo(static_cast<double>(field / kSizeFieldScale) + 0.5);
  return {size, field - static_cast<Real>(int64_t{size} * kSizeFieldScale)};
}

// The canonical form of a pair's calibration.
struct CaliBlock {
  std::array<float, 3> rotation = {};  // axis times angle, in radians
  std::array<float, 3> translation = {};
  LensTerms narrowerLens;
  LensTerms widerLens;
  Intrinsics narrower;
  Intrinsics wider;

  bool operator==(const CaliBlock&) const = default;
};
static_assert(sizeof(CaliBlock) == 120);

struct CaliSize {
  int32_t width = 0;
  int32_t height = 0;

  bool operator==(const CaliSize&) const = default;
};

// What the library keeps of a pair. Unlike every stored layout, it lists the wider camera first.
struct PairCaliRecord {
  CaliSize widerCalibrated;
  CaliSize narrowerCalibrated;
  CaliSize widerCurrent;  // of the images now delivered; unpacking leaves these two alone
  CaliSize narrowerCurrent;
  std::array<float, 3> rotation = {};
  std::array<float, 3> translation = {};
  LensTerms widerLens;
  LensTerms narrowerLens;
  Intrinsics wider;
  Intrinsics narrower;
  std::array<uint32_t, 2> moduleWords = {};  // carried from the module's pair record, never interpreted
  std::array<int32_t, 2> originFlags = {};   // {0, 1} after a blob of kModuleByLengthType, else zero

  CaliBlock block() const { return {rotation, translation, narrowerLens, widerLens, narrower, wider}; }

  // False for a pair that was never calibrated, whose record is all zero, and for a blob that gives neither camera a
  // focal length. Either way the pair cannot be rectified.
  bool hasFocalLengths() const {
    constexpr float kLeastFocalLength = 0.001f;
    return !(std::abs(wider.fx) < kLeastFocalLength && std::abs(narrower.fx) < kLeastFocalLength);
  }

  void takeCurrentSizesFromCalibration() {
    widerCurrent = widerCalibrated;
    narrowerCurrent = narrowerCalibrated;
  }

  bool operator==(const PairCaliRecord&) const = default;
};
static_assert(sizeof(PairCaliRecord) == 168);

}  // namespace zelvorin::calib
