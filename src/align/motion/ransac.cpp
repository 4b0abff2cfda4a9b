/*
 * Estimates an affine motion by random sampling. Small samples of usable pairs are solved by least
 * squares, and a rating policy decides whether a model replaces the best consensus so far. The
 * larger the share of pairs that agree with that consensus, the fewer models are tried. The winner
 * serves only to tell inliers from outliers: the flags are rewritten from it, and the returned
 * model is a new fit over the inliers with the two point sets exchanged. The public fits share
 * this path and differ in seed, rating and tolerance.
 */
#include "align/motion/ransac.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "align/motion/match_list.h"
#include "runtime/numeric.h"

namespace zelvorin::align {
namespace {

// Three pairs determine an affine map, so five make each sample a least squares fit. modelsNeeded
// raises the inlier share to the fifth power to match, and has to change along with this.
constexpr int kSampleSize = 5;
constexpr int kMaxAcceptedPairs = 5000;
constexpr int kMinInliers = 8;
constexpr int kMaxModels = 500;

constexpr uint64_t kSeed = 2016;
constexpr uint64_t kSeedOfC = 12817748053632104767u;  // three draws after kSeed

constexpr double square(double value) { return value * value; }

// Keeps running sums instead of the pairs, so adding costs the same however many there are. Both
// target coordinates share the moments of the source points.
class LeastSquares {
 public:
  void add(double x, double y, double u, double v) {
    ++count_;
    x_ += x;
    y_ += y;
    xx_ += x * x;
    yy_ += y * y;
    xy_ += x * y;
    u_.add(u, x, y);
    v_.add(v, x, y);
  }

  // Solves the normal equations around the means, which leaves a 2 by 2 system for each target
  // coordinate. For the points (0,0), (1,0), (0,1) with u = 1, 3, 1, both variances are 2/9 and
  // the covariance is -1/9, so the determinant is 1/27. The row becomes perX = 2, perY = 0 and
  // offset = 5/3 - 2/3 = 1, that is u = 2x + 1.
  Status solve(AffineModel& model) const {
    constexpr double kSmallestDeterminant = 1e-12;
    model = {};
    if (count_ <= 2) return Status::kUnsupported;
    const double meanX = x_ / count_;
    const double meanY = y_ / count_;
    const double varianceX = xx_ / count_ - meanX * meanX;
    const double varianceY = yy_ / count_ - meanY * meanY;
    const double covariance = xy_ / count_ - meanX * meanY;
    const double determinant = varianceX * varianceY - covariance * covariance;
    // Rounding can make the determinant of collinear points slightly negative, hence the absolute
    // value. Dividing by such a number would give huge, meaningless coefficients.
    if (std::abs(determinant) < kSmallestDeterminant) {
      model.tx = u_.sum / count_ - meanX;
      model.ty = v_.sum / count_ - meanY;
      return Status::kUnsupported;
    }

    const auto solveRow = [&](const Target& target, double& perX, double& perY, double& offset) {
      const double mean = target.sum / count_;
      const double withX = target.timesX / count_ - meanX * mean;
      const double withY = target.timesY / count_ - meanY * mean;
      perX = (varianceY * withX - covariance * withY) / determinant;
      perY = (varianceX * withY - covariance * withX) / determinant;
      offset = mean - (perX * meanX + perY * meanY);
    };
    solveRow(u_, model.a, model.b, model.tx);
    solveRow(v_, model.c, model.d, model.ty);
    return Status::kOk;
  }

 private:
  struct Target {
    double sum = 0, timesX = 0, timesY = 0;

    void add(double value, double x, double y) {
      sum += value;
      timesX += x * value;
      timesY += y * value;
    }
  };

  int count_ = 0;
  double x_ = 0, y_ = 0, xx_ = 0, yy_ = 0, xy_ = 0;
  Target u_, v_;
};

// The pairs with their flags.
struct Candidates : PointPairs {
  std::span<int32_t> flags;

  bool usable(int i) const { return flags[i] != kMatchUndecided && flags[i] != kMatchRejected; }

  // Stays squared to save a root, so whatever it is compared with must be in squared pixels too.
  double squaredResidual(const AffineModel& model, int i) const {
    return square(model.a * x1[i] + model.b * y1[i] + model.tx - x2[i]) +
           square(model.c * x1[i] + model.d * y1[i] + model.ty - y2[i]);
  }

  // A NaN residual fails the comparison and is not counted.
  int countInliers(const AffineModel& model, double tolerance) const {
    int inliers = 0;
    for (int i = 0; i < count; ++i) inliers += usable(i) && squaredResidual(model, i) <= tolerance;
    return inliers;
  }
};

// The cross product is twice the area of the triangle, and the bound grows with the lengths
// involved. With (0,0) and (10,0) taken, the candidate (20, 0.0004) gives 0.004 against a bound of
// about 0.0052 and is in line, while (20, 0.001) gives 0.01 and is not. With fewer than two points
// taken there is no line to test.
bool inLineWithTwoOf(std::span<const int> taken, int candidate, const float* x, const float* y) {
  constexpr double kFlatness = 3.14 / 18000;  // about a hundredth of a degree
  for (size_t first = 0; first < taken.size(); ++first) {
    const double originX = x[taken[first]];
    const double originY = y[taken[first]];
    const double dx = x[candidate] - originX;
    const double dy = y[candidate] - originY;
    for (int second : taken.subspan(first + 1)) {
      const double ex = x[second] - originX;
      const double ey = y[second] - originY;
      const double extent = std::abs(ex) + std::abs(ey) + std::abs(dx) + std::abs(dy);
      if (std::abs(dy * ex - dx * ey) < extent * kFlatness) return true;
    }
  }
  return false;
}

// Draws pairs until kSampleSize lie in general position; gives up after as many draws as there are pairs.
std::optional<LeastSquares> drawSample(const Candidates& pairs, uint64_t& ransacSeed) {
  std::array<int, kSampleSize> sample{};
  size_t size = 0;
  LeastSquares fit;
  for (int draw = 0; draw < pairs.count; ++draw) {
    // The seed is the caller's, so the next sample continues the sequence. From 2016 the first
    // step leaves 31145 after the shift and mask, which among 100 pairs selects pair 45.
    ransacSeed = ransacSeed * 1103515245 + 12345;
    const int i = static_cast<int>((ransacSeed >> 16) & 0x7FFF) % pairs.count;
    const std::span<const int> taken(sample.data(), size);
    // Both sets are tested, because a sample in line in either one cannot describe a full affine
    // motion.
    if (!pairs.usable(i) || inLineWithTwoOf(taken, i, pairs.x1, pairs.y1) ||
        inLineWithTwoOf(taken, i, pairs.x2, pairs.y2)) {
      continue;
    }
    fit.add(pairs.x1[i], pairs.y1[i], pairs.x2[i], pairs.y2[i]);
    sample[size++] = i;
    if (size == kSampleSize) return fit;
  }
  return std::nullopt;
}

struct Consensus {
  AffineModel model;
  double tolerance = 0;  // squared pixels
  int inliers = 0;
};

// A rating replaces the best consensus when it finds a model better, and tells whether it did.
struct InlierCountRating {
  static constexpr bool kStopsWhenAllAgree = true;
  double initialTolerance;

  bool improve(const Candidates& pairs, const AffineModel& model, Consensus& best) const {
    const int inliers = pairs.countInliers(model, best.tolerance);
    // On a tie the earlier model stays.
    if (inliers <= best.inliers) return false;
    best = {model, best.tolerance, inliers};
    return true;
  }
};

struct MeanResidualRating {
  static constexpr bool kStopsWhenAllAgree = false;
  static constexpr int kStride = 4;
  static constexpr double kWorstScore = 10000;
  static constexpr double kTightestTolerance = 1;
  static constexpr double initialTolerance = 3;

  double bestScore = kWorstScore;
  int firstPair = 0;  // moves on with every model

  double score(const Candidates& pairs, const AffineModel& model, double tolerance) {
    // The start runs through 1, 2, 3, 4 and back to 1, so four models in a row are scored on
    // separate quarters of the pairs.
    firstPair = firstPair % kStride + 1;
    double total = 0;
    int scored = 0;
    int inliers = 0;
    for (int i = firstPair; i < pairs.count; i += kStride) {
      if (!pairs.usable(i)) continue;
      const double residual = pairs.squaredResidual(model, i);
      total += residual;
      ++scored;
      inliers += residual <= tolerance;
    }
    // The required inliers also guarantee that the division is not by zero.
    return inliers >= kMinInliers ? total / scored : kWorstScore;
  }

  bool improve(const Candidates& pairs, const AffineModel& model, Consensus& best) {
    const double modelScore = score(pairs, model, best.tolerance);
    // Written so that a NaN score is turned down.
    if (!(modelScore < bestScore)) return false;
    bestScore = modelScore;
    // A score of 6 gives a tolerance of 2, while 30 is held at 3 and 1.5 is raised to 1. The
    // inliers are then counted over all pairs, not just the scored quarter.
    const double tolerance = std::clamp(modelScore / 3, kTightestTolerance, initialTolerance);
    best = {model, tolerance, pairs.countInliers(model, tolerance)};
    return true;
  }
};

// Lowers `limit` to the number of samples that holds one free of outliers 99 times in 100.
int modelsNeeded(int inliers, int accepted, int limit) {
  constexpr double kLogOfFailureRate = -4.605170185988091;
  const double share = static_cast<double>(inliers) / accepted;
  // With half the pairs agreeing, a sample is clean with probability 1/32, and log(0.01) /
  // log(31/32) is about 145 models. A share of 0 or 1 gives a value below 1 and leaves the limit
  // alone.
  const double needed = kLogOfFailureRate / std::log(1 - square(square(share)) * share);
  return needed >= 1 && needed < limit ? static_cast<int>(needed) : limit;
}

template <typename Rating>
Consensus findConsensus(const Candidates& pairs, int accepted, uint64_t ransacSeed, Rating rating) {
  Consensus best{{}, rating.initialTolerance, 0};
  int limit = kMaxModels;
  for (int iteration = 0, models = 0;; ++iteration) {
    if (const std::optional<LeastSquares> sample = drawSample(pairs, ransacSeed)) {
      ++models;
      AffineModel model;
      if (!failed(sample->solve(model)) && rating.improve(pairs, model, best)) {
        // When ranking by count, no later model can beat full agreement; when ranking by mean
        // residual, one still can.
        if (Rating::kStopsWhenAllAgree && best.inliers == accepted) return best;
        limit = modelsNeeded(best.inliers, accepted, limit);
      }
    }
    // Iterations are bounded as well as models, since a draw that finds no sample counts only as
    // an iteration. Without that the loop would not end when every draw fails.
    if (models >= limit || iteration >= 2 * limit) return best;
  }
}

template <typename Rating>
Status ransacFit(const Candidates& pairs, uint64_t seed, Rating rating, AffineModel& inverse) {
  if (pairs.count < 1 || pairs.flags.size() < static_cast<size_t>(pairs.count)) return Status::kBadArgument;
  const auto accepted = std::count(pairs.flags.begin(), pairs.flags.begin() + pairs.count, kMatchAccepted);
  if (accepted < kSampleSize || accepted > kMaxAcceptedPairs) return Status::kBadArgument;

  const Consensus best = findConsensus(pairs, static_cast<int>(accepted), seed, rating);
  // Returning before the loop below is what keeps the flags unchanged when the consensus is too
  // small.
  if (best.inliers < kMinInliers) return Status::kUnsupported;

  LeastSquares fit;
  for (int i = 0; i < pairs.count; ++i) {
    if (!pairs.usable(i)) continue;
    if (pairs.squaredResidual(best.model, i) <= best.tolerance) {
      // The second set goes in as the source here, which makes the result the inverse of the
      // sampled models.
      fit.add(pairs.x2[i], pairs.y2[i], pairs.x1[i], pairs.y1[i]);
    } else {
      pairs.flags[i] = kMatchUndecided;
    }
  }
  return fit.solve(inverse);
}

}  // namespace

Status fitAffineLeastSquares(const PointPairs& pairs, AffineModel& model) {
  LeastSquares fit;
  for (int i = 0; i < pairs.count; ++i) fit.add(pairs.x1[i], pairs.y1[i], pairs.x2[i], pairs.y2[i]);
  return fit.solve(model);
}

Status ransacFitA(const PointPairs& pairs, std::span<int32_t> flags, AffineModel& model) {
  return ransacFit({pairs, flags}, kSeed, MeanResidualRating{}, model);
}

Status ransacFitB(const PointPairs& pairs, std::span<int32_t> flags, AffineModel& model) {
  constexpr double kTolerance = 10;
  return ransacFit({pairs, flags}, kSeed, InlierCountRating{kTolerance}, model);
}

Status ransacFitC(const PointPairs& pairs, std::span<int32_t> flags, AffineModel& model) {
  constexpr double kLoosestTolerance = 30;
  const auto wholePixels = [](float distance) { return std::abs(int64_t{truncateTo(distance)}); };
  int64_t largest = 0;
  for (int i = 0; i < pairs.count / 2; ++i) {
    // A displacement of (40.7, -25.2) counts as 40 + 25 = 65 and gives a tolerance of 6.5 squared
    // pixels; from 300 upwards it stays at 30.
    largest = std::max(largest, wholePixels(pairs.x2[i] - pairs.x1[i]) + wholePixels(pairs.y2[i] - pairs.y1[i]));
  }
  return ransacFit({pairs, flags}, kSeedOfC, InlierCountRating{std::min(largest / 10.0, kLoosestTolerance)}, model);
}

}  // namespace zelvorin::align
