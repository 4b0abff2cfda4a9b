// Affine fits to point pairs. Every fit seeds its own sampler, so its result depends on its input alone.
#pragma once

#include <cstdint>
#include <span>

#include "runtime/status.h"

namespace zelvorin::align {

// x' = a x + b y + tx and y' = c x + d y + ty.
struct AffineModel {
  double a = 1, b = 0, c = 0, d = 1;
  double tx = 0, ty = 0;
};

// Point i of the first set belongs to point i of the second.
struct PointPairs {
  const float* x1 = nullptr;
  const float* y1 = nullptr;
  const float* x2 = nullptr;
  const float* y2 = nullptr;
  int count = 0;
};

// The model that takes the first set to the second. kUnsupported for fewer than three pairs, with the identity, and
// for a collinear first set, with the translation between the means.
Status fitAffineLeastSquares(const PointPairs& pairs, AffineModel& model);

// Each finds the motion that most of the accepted pairs share, and makes the other accepted pairs undecided. `model`
// is fitted to the pairs that remain and goes the other way, from the second set to the first.
// kBadArgument unless 5 to 5000 pairs are accepted, and kUnsupported below 8 inliers: the flags are then unchanged.
// kUnsupported, with the flags updated, also when the inliers are collinear.

// Rates a model by its mean squared residual over every fourth pair, outliers included. The tolerance follows it.
Status ransacFitA(const PointPairs& pairs, std::span<int32_t> flags, AffineModel& model);
// Rates a model by its inliers within a fixed tolerance.
Status ransacFitB(const PointPairs& pairs, std::span<int32_t> flags, AffineModel& model);
// Like B, with a tolerance that grows with the largest displacement in the first half of the pairs.
Status ransacFitC(const PointPairs& pairs, std::span<int32_t> flags, AffineModel& model);

}  // namespace zelvorin::align
