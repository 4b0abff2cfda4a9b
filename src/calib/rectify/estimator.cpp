/*
 * Fits the model's parameters to point matches by damped least squares and turns them into two
 * homographies. estimateRectification screens the input, has buildRectifyHomographies run the fit
 * and multiply the matrices, then grades the result by roll, focal exponent and RMS. In Fit,
 * residuals and Jacobian form the normal equations, dropWeakParameters shrinks them, solveLinear
 * solves a damped copy and expandStep restores the full step; the error at the new point decides
 * whether it is taken and how the damping moves. evaluate and linearise share the residual vector,
 * so linearise must follow an evaluation of the same point.
 */
#include "calib/rectify/estimator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zelvorin::calib {
namespace {

constexpr size_t kMinMatches = 7;
constexpr int kMaxIterations = 100;
constexpr double kTargetRmsPixels = 0.1;

constexpr double kWeakDiagonalRatio = 1e-9;
constexpr double kFlatGradient = 1e-15;  // squared
constexpr double kStallRatio = 1e-5;
constexpr double kInitialDampingRatio = 0.1;
constexpr double kStrongestDampingCut = 0.3333;
// Until a step has been accepted, a rejection lowers the damping instead of raising it.
constexpr double kInitialDampingGrowth = 0.1;
constexpr double kDampingGrowth = 2;
// Each step takes this share off the first camera's roll, which keeps that image upright.
constexpr double kRollPull = 0.2;

constexpr double kLargeAngle = 0.1;  // radians
constexpr double kLargeAngleStep = 0.025;
constexpr double kModerateFocalExponent = 0.1;
constexpr double kMaxFocalExponent = 0.4;

using SquareStorage = std::array<double, kParameterCount * kParameterCount>;

double largestDiagonalEntry(const MatD& m) {
  double largest = 0;
  for (int i = 0; i < m.rows; ++i) largest = std::max(largest, m.at(i, i));
  return largest;
}

double sumOfSquares(ModelParameters values) { return vecDNorm2({kHeap, kParameterCount, values.data()}); }

class Fit {
 public:
  explicit Fit(RectifyEstimator& estimator)
      : estimator_(estimator),
        count_(static_cast<int>(estimator.data.matches.size())),
        residuals_(vecDAlloc(estimator.mem, count_)),
        jacobian_(matDAlloc(estimator.mem, count_, kParameterCount)),
        transposed_(matDAlloc(estimator.mem, kParameterCount, count_)) {}

  bool run(int maxIterations, double tolerance) {
    if (!residuals_ || !jacobian_ || !transposed_) return false;
    error_ = evaluate(parameters_);
    estimator_.initialRms = std::sqrt(error_ / count_);
    linearise();
    damping_ = kInitialDampingRatio * largestDiagonalEntry(normal_);
    for (int i = 0; i < maxIterations; ++i) {
      // The tolerance is an RMS, so it is squared and multiplied by the count to compare with the
      // sum of squares: 0.1 pixels over 400 matches stops below 4.
      const bool worthAStep = error_ >= tolerance * tolerance * count_ && sumOfSquares(fullGradient_) >= kFlatGradient;
      if (!worthAStep || !tryStep()) break;
    }
    estimator_.parameters = parameters_;
    estimator_.finalRms = std::sqrt(error_ / count_);
    return true;
  }

 private:
  double evaluate(const ModelParameters& parameters) {
    epipolarResiduals(estimator_.data, parameters, *residuals_);
    return vecDNorm2(*residuals_);
  }

  // Forms the normal equations at the current parameters, which must be the ones last evaluated.
  void linearise() {
    epipolarJacobian(estimator_.data, parameters_, *jacobian_);
    matDTranspose(*jacobian_, *transposed_);
    // The views are set up afresh because dropWeakParameters shrank their sizes and packed the
    // storage last time.
    normal_ = {kHeap, kParameterCount, kParameterCount, normalStorage_.data()};
    gradient_ = {kHeap, kParameterCount, gradientStorage_.data()};
    matDMul(*transposed_, *jacobian_, normal_);
    matDMulVec(*transposed_, *residuals_, gradient_);
    fullGradient_ = gradientStorage_;
    estimator_.dropped = dropWeakParameters(normal_, gradient_);
  }

  // Solves (normal + damping * I) step = gradient on a copy, since elimination overwrites the
  // matrix and a rejected step needs the same equations again with another damping.
  ModelParameters dampedStep() const {
    SquareStorage dampedStorage = normalStorage_;
    ModelParameters stepStorage{};
    MatD damped{kHeap, normal_.rows, normal_.cols, dampedStorage.data()};
    // Already has the gradient's length, so solveLinear does not try to reallocate this stack
    // storage.
    VecD step{kHeap, gradient_.length, stepStorage.data()};
    for (int i = 0; i < damped.rows; ++i) damped.at(i, i) += damping_;
    solveLinear(damped, gradient_, step);  // a singular system leaves the gradient as the step
    return expandStep(estimator_.dropped, step);
  }

  // False when the fit is over.
  bool tryStep() {
    const ModelParameters step = dampedStep();
    const double exponent = parameters_[kFocalExponent];
    // The limit on the step's squared length grows with the focal exponent: at exponent 0 the fit
    // ends below a length of 1e-5, at 0.3 below about 9.5e-4.
    if (sumOfSquares(step) < (exponent * exponent + kStallRatio) * kStallRatio) return false;

    ModelParameters candidate;
    double predictedGain = 0;
    for (int k = 0; k < kParameterCount; ++k) {
      candidate[k] = parameters_[k] - step[k];
      // The drop in half the squared error that the linearised model expects. It is positive for a
      // nonzero damped step, so the gain ratio takes the sign of the real gain.
      predictedGain += 0.5 * step[k] * (damping_ * step[k] + fullGradient_[k]);
    }
    candidate[kRoll1] -= kRollPull * parameters_[kRoll1];
    const double candidateError = evaluate(candidate);
    const double gain = error_ - candidateError;
    if (std::abs(gain) < (error_ + kStallRatio) * kStallRatio) return false;

    const double gainRatio = gain / predictedGain;
    // Written as a negation so that a NaN ratio is rejected as well. The parameters and normal
    // equations stay as they are, and the next try differs only in its damping.
    if (!(gainRatio > 0)) {
      damping_ *= dampingGrowth_;
      // Rejections in a row after an accepted step multiply the damping by 2, 4, 8 and so on. From
      // the initial 0.1 the factors are 0.1, 0.2, 0.4, 0.8 and then 1.6.
      dampingGrowth_ *= 2;
      return true;
    }
    // On this stop the error is that of the step not taken.
    error_ = candidateError;
    if (closeEnough_ && isPoorTrade(candidate, gain)) return false;

    // Whole-number division: 100 matches set the limit at 66. Once set, the flag stays set, and
    // isPoorTrade applies from the next step on.
    closeEnough_ = closeEnough_ || error_ <= 2 * count_ / 3;
    const double centred = 2 * gainRatio - 1;
    // A gain ratio of 0.5 leaves the damping alone, 0.1 multiplies it by 1.512, and 1 would take
    // it to zero but for the lower bound of about a third.
    damping_ *= std::max(1 - centred * centred * centred, kStrongestDampingCut);
    dampingGrowth_ = kDampingGrowth;
    parameters_ = candidate;
    linearise();
    return true;
  }

  // A step that gains next to nothing, or pays for a small gain by widening an angle that is large already.
  bool isPoorTrade(const ModelParameters& candidate, double gain) const {
    // The gain is cut to a whole number first: with 500 matches the limit is 0.5, so a gain of 0.9
    // counts as 0 and ends the fit, while 1.2 counts as 1 and goes on to the tests below.
    if (std::trunc(std::abs(gain)) <= 0.001 * count_) return true;
    if (gain >= std::max(0.1 * error_, 0.1 * count_)) return false;
    for (int k = 0; k < kFocalExponent; ++k) {
      const double angle = std::abs(candidate[k]);
      if (angle > kLargeAngle && angle - std::abs(parameters_[k]) > kLargeAngleStep) return true;
    }
    return false;
  }

  RectifyEstimator& estimator_;
  int count_;
  OwnedVecD residuals_;
  OwnedMatD jacobian_;
  OwnedMatD transposed_;

  SquareStorage normalStorage_ = {};
  ModelParameters gradientStorage_ = {};
  MatD normal_;  // without the dropped parameters, like gradient_
  VecD gradient_;
  ModelParameters fullGradient_ = {};

  ModelParameters parameters_ = {};
  double error_ = 0;  // the sum of the squared residuals
  double damping_ = 0;
  double dampingGrowth_ = kInitialDampingGrowth;
  bool closeEnough_ = false;  // the mean squared residual has been down to 2/3
};

using PivotRows = std::array<int, kParameterCount>;

// Leaves the multipliers below the diagonal. False for a singular matrix.
bool factorise(MatD& a, PivotRows& pivots) {
  const int n = a.rows;
  std::array<double, kParameterCount> rowScales{};
  for (int row = 0; row < n; ++row) {
    double largest = 0;
    for (int col = 0; col < n; ++col) largest = std::max(largest, std::abs(a.at(row, col)));
    if (largest == 0) return false;
    rowScales[row] = 1 / largest;
  }
  for (int k = 0; k < n; ++k) {
    double largest = 0;
    for (int row = k; row < n; ++row) {
      // Judging an entry against the largest in its row keeps the row's scale from deciding the
      // pivot: the first 1 in (1, 1000) counts as 0.001, but in (1, 1) as 1.
      const double merit = rowScales[row] * std::abs(a.at(row, k));
      if (merit > largest) {
        largest = merit;
        pivots[k] = row;
      }
    }
    if (largest == 0) return false;
    matDSwapRows(a, k, pivots[k]);
    std::swap(rowScales[k], rowScales[pivots[k]]);
    for (int row = k + 1; row < n; ++row) {
      const double multiplier = a.at(row, k) /= a.at(k, k);
      for (int col = k + 1; col < n; ++col) a.at(row, col) -= multiplier * a.at(k, col);
    }
  }
  return true;
}

}  // namespace

DroppedParameters dropWeakParameters(MatD& normal, VecD& gradient) {
  // Keeps the old shape over the same storage. Packing in place works because the writing position
  // never gets ahead of the reading one.
  const MatD full = normal;
  const double weak = kWeakDiagonalRatio * largestDiagonalEntry(full);
  DroppedParameters dropped;
  for (int k = 0; k < full.rows; ++k) {
    if (full.at(k, k) <= weak) dropped.indices[dropped.count++] = k;
  }
  normal.rows = normal.cols = gradient.length = full.rows - dropped.count;
  double* nextEntry = normal.data;
  double* nextGradient = gradient.data;
  for (int row = 0; row < full.rows; ++row) {
    if (dropped.contains(row)) continue;
    *nextGradient++ = gradient[row];
    for (int col = 0; col < full.cols; ++col) {
      if (!dropped.contains(col)) *nextEntry++ = full.at(row, col);
    }
  }
  return dropped;
}

ModelParameters expandStep(const DroppedParameters& dropped, const VecD& step) {
  ModelParameters full{};
  for (int k = 0, next = 0; k < kParameterCount; ++k) {
    if (!dropped.contains(k)) full[k] = step[next++];
  }
  return full;
}

bool luSolveInPlace(MatD& a, VecD& b) {
  assert(a.rows <= kParameterCount);
  PivotRows pivots{};
  if (!factorise(a, pivots)) return false;
  for (int row = 0; row < a.rows; ++row) {
    // pivots[row] is never less than row, so entries already solved stay put while the swaps are
    // replayed between the substitutions.
    std::swap(b[row], b[pivots[row]]);
    for (int col = 0; col < row; ++col) b[row] -= a.at(row, col) * b[col];
  }
  for (int row = a.rows - 1; row >= 0; --row) {
    for (int col = row + 1; col < a.cols; ++col) b[row] -= a.at(row, col) * b[col];
    b[row] /= a.at(row, row);
  }
  return true;
}

bool solveLinear(MatD& a, const VecD& b, VecD& x) {
  if (x.length != b.length) {
    const OwnedVecD resized(vecDAlloc(x.mem, b.length));
    if (!resized) return false;
    std::swap(x, *resized);
  }
  std::copy_n(b.data, b.length, x.data);
  return luSolveInPlace(a, x);
}

bool levenbergMarquardt(RectifyEstimator& estimator, int maxIterations, double tolerance) {
  return Fit(estimator).run(maxIterations, tolerance);
}

void buildRectifyHomographies(RectifyEstimator& estimator) {
  // The matrices below are computed even when the fit ran out of memory; `estimated` is what makes
  // getRectifyHomographies hand out identities instead.
  estimator.estimated = levenbergMarquardt(estimator, kMaxIterations, kTargetRmsPixels);
  const ModelParameters& p = estimator.parameters;
  const Size image = estimator.data.image;
  const Mat3d camera = intrinsicsMatrix(p, image), inverse = intrinsicsInverse(p, image);
  estimator.first = mat3Mul(camera, rectifyRotation1(p), inverse);
  estimator.second = mat3Mul(camera, rectifyRotation2(p), inverse);
  recentreHomographies(p, image, estimator.first, estimator.second);
}

RectifyEstimator* createRectifyEstimator(MemHandle mem) {
  return createObject<RectifyEstimator>(mem, RectifyEstimator{mem});
}

void destroyRectifyEstimator(RectifyEstimator** estimator) {
  if (estimator != nullptr && *estimator != nullptr) destroyObject((*estimator)->mem, *estimator);
}

FitVerdict estimateRectification(RectifyEstimator* estimator, std::span<const RectMatch> matches, Size image,
                                 float& bestError) {
  // A rejection here leaves the estimator untouched, so getRectifyHomographies still returns the
  // result of an earlier call.
  if (estimator == nullptr || matches.size() < kMinMatches || image.area() == 0) return FitVerdict::kRejected;
  estimator->data = {matches, image};
  buildRectifyHomographies(*estimator);
  if (!estimator->estimated) return FitVerdict::kOutOfMemory;  // nothing else stops the fit before it starts

  const double roll = std::abs(estimator->parameters[kRoll1]);
  const double exponent = std::abs(estimator->parameters[kFocalExponent]);
  if (roll > kLargeAngle || exponent > kMaxFocalExponent) {
    std::puts("Rotatin angle is too big, maybe error!");
    return FitVerdict::kRejected;
  }
  // Passing the same bestError through several calls keeps the lowest RMS. An exponent of 0.2 is
  // plausible but cannot become the best, however small its RMS.
  if (roll < kLargeAngle && exponent < kModerateFocalExponent && estimator->finalRms < bestError) {
    bestError = static_cast<float>(estimator->finalRms);
    return FitVerdict::kNewBest;
  }
  return FitVerdict::kPlausible;
}

bool getRectifyHomographies(const RectifyEstimator& estimator, Mat3d& first, Mat3d& second) {
  first = estimator.estimated ? estimator.first : mat3Identity();
  second = estimator.estimated ? estimator.second : mat3Identity();
  return estimator.estimated;
}

}  // namespace zelvorin::calib
