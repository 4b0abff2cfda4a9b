// Uncalibrated rectification: fits the epipolar model to point matches by Levenberg-Marquardt and turns the fit into
// two rectifying homographies.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "calib/rectify/epipolar_model.h"
#include "runtime/status.h"

namespace zelvorin::calib {

// The parameters left out of a solve, in increasing order.
struct DroppedParameters {
  std::array<int32_t, kParameterCount> indices = {};
  int32_t count = 0;

  bool contains(int index) const { return std::count(indices.begin(), indices.begin() + count, index) != 0; }
};

struct RectifyEstimator {
  MemHandle mem = kHeap;
  EpipolarData data = {};  // the matches are the caller's
  DroppedParameters dropped = {};
  bool estimated = false;  // the homographies are built
  double initialRms = 0;   // pixels
  double finalRms = 0;
  ModelParameters parameters = {};
  Mat3d first = {};
  Mat3d second = {};
};

// Null when there is no room.
RectifyEstimator* createRectifyEstimator(MemHandle mem);
// Does not clear the caller's pointer. A null pointer or estimator is ignored.
void destroyRectifyEstimator(RectifyEstimator** estimator);

struct RectifyEstimatorDeleter {
  void operator()(RectifyEstimator* estimator) const { destroyRectifyEstimator(&estimator); }
};
using OwnedRectifyEstimator = std::unique_ptr<RectifyEstimator, RectifyEstimatorDeleter>;

enum class NODISCARD FitVerdict : int32_t {
  kRejected = 0,  // no estimator, fewer than 7 matches, an empty image, or an implausible fit
  kPlausible = 1,
  kNewBest = 2,      // a moderate fit whose RMS was below `bestError`, which now holds it
  kOutOfMemory = 4,  // no homographies are built
};

// An implausible fit is also reported on standard output; its homographies are built all the same.
FitVerdict estimateRectification(RectifyEstimator* estimator, std::span<const RectMatch> matches, Size image,
                                 float& bestError);

// False, with two identities, when none have been built.
bool getRectifyHomographies(const RectifyEstimator& estimator, Mat3d& first, Mat3d& second);

// The stages of the estimate.

// Fits the parameters from zero, until the RMS is below `tolerance` or progress stalls. False when memory runs out.
bool levenbergMarquardt(RectifyEstimator& estimator, int maxIterations, double tolerance);
void buildRectifyHomographies(RectifyEstimator& estimator);

// Shrinks the full normal equations, in place, by the parameters that hardly affect the residuals.
DroppedParameters dropWeakParameters(MatD& normal, VecD& gradient);
// A step of the shrunk equations, with zeros for the dropped parameters.
ModelParameters expandStep(const DroppedParameters& dropped, const VecD& step);

// Solves a x = b for up to kParameterCount unknowns by elimination with scaled partial pivoting, overwriting `a`. The
// solution replaces `b`, which is untouched when `a` is singular and the result is false.
bool luSolveInPlace(MatD& a, VecD& b);
// The same on a copy of `b` in `x`. An `x` of another length must come from vecDAlloc and is reallocated; the result is
// also false when there is no room for that.
bool solveLinear(MatD& a, const VecD& b, VecD& x);

}  // namespace zelvorin::calib
