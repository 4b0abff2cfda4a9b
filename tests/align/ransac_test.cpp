// The three consensus fits against a plain transcription of their rules, on scenes where the sampler's sequence, its
// collinearity test, the tolerances and the bound on the number of models each decide some pair's flag.
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "align/motion/match_list.h"
#include "align/motion/ransac.h"

namespace zelvorin::align {
namespace {

enum class Variant { kA, kB, kC };

struct Scene {
  std::vector<float> x1, y1, x2, y2;
  std::vector<int32_t> flags;

  int size() const { return static_cast<int>(flags.size()); }
  void add(double x, double y, double u, double v, int32_t flag = kMatchAccepted) {
    x1.push_back(static_cast<float>(x));
    y1.push_back(static_cast<float>(y));
    x2.push_back(static_cast<float>(u));
    y2.push_back(static_cast<float>(v));
    flags.push_back(flag);
  }
  PointPairs pairs() const { return {x1.data(), y1.data(), x2.data(), y2.data(), size()}; }
};

struct Fit {
  Status status;
  std::vector<int32_t> flags;
  AffineModel model;
};

// The fits as their rules read, written for clarity rather than speed.
class Transcription {
 public:
  explicit Transcription(const Scene& scene) : s_(scene), flags_(scene.flags) {}

  // The samples of the first `count` iterations of a fresh fit, as A and B draw them; those of fewer than five pairs
  // make no model.
  std::vector<std::vector<int>> samples(int count) {
    std::vector<std::vector<int>> found;
    while (static_cast<int>(found.size()) < count) found.push_back(drawSample());
    return found;
  }

  Fit run(Variant variant) {
    const int n = s_.size();
    const int accepted = static_cast<int>(std::count(flags_.begin(), flags_.end(), 1));
    if (accepted < 5 || accepted > 5000) return {Status::kBadArgument, flags_, {}};

    if (variant == Variant::kC) seed_ = 12817748053632104767u;
    double tolerance = variant == Variant::kA ? 3.0 : 10.0;
    if (variant == Variant::kC) {
      int largest = 0;
      for (int i = 0; i < n / 2; ++i) {
        largest = std::max(
            largest, std::abs(static_cast<int>(s_.x2[i] - s_.x1[i])) + std::abs(static_cast<int>(s_.y2[i] - s_.y1[i])));
      }
      tolerance = std::min(largest / 10.0, 30.0);
    }

    double bestScore = 10000.0;
    AffineModel best;
    int inliers = 0;
    int bound = 500;
    int offset = 0;
    for (int models = 0, iterations = 0;; ++iterations) {
      std::vector<int> sample = drawSample();
      AffineModel model;
      if (sample.size() == 5) {
        ++models;
        if (leastSquares(sample, false, model) == Status::kOk) {
          bool better = false;
          if (variant == Variant::kA) {
            offset = offset == 4 ? 1 : offset + 1;
            double sum = 0;
            int scored = 0;
            int within = 0;
            for (int i = offset; i < n; i += 4) {
              if (!usable(i)) continue;
              sum += residual(model, i);
              ++scored;
              within += residual(model, i) <= tolerance;
            }
            const double score = within >= 8 ? sum / scored : 10000.0;
            if (score < bestScore) {
              better = true;
              bestScore = score;
              tolerance = std::clamp(score / 3, 1.0, 3.0);
              inliers = countWithin(model, tolerance);
            }
          } else {
            const int count = countWithin(model, tolerance);
            if (count > inliers) {
              better = true;
              inliers = count;
            }
          }
          if (better) {
            best = model;
            if (variant != Variant::kA && inliers == accepted) break;
            const double needed =
                -4.605170185988091 / std::log(1 - std::pow(static_cast<double>(inliers) / accepted, 5));
            if (needed >= 1 && needed < 1e9) bound = std::min(bound, static_cast<int>(needed));
          }
        }
      }
      if (models >= bound || iterations >= 2 * bound) break;
    }
    if (inliers < 8) return {Status::kUnsupported, flags_, {}};

    std::vector<int> kept;
    for (int i = 0; i < n; ++i) {
      if (!usable(i)) continue;
      if (residual(best, i) <= tolerance) {
        kept.push_back(i);
      } else {
        flags_[i] = 0;
      }
    }
    AffineModel inverse;
    const Status status = leastSquares(kept, true, inverse);
    return {status, flags_, inverse};
  }

 private:
  bool usable(int i) const { return flags_[i] != 0 && flags_[i] != -1; }

  double residual(const AffineModel& m, int i) const {
    const double ex = m.a * s_.x1[i] + m.b * s_.y1[i] + m.tx - s_.x2[i];
    const double ey = m.c * s_.x1[i] + m.d * s_.y1[i] + m.ty - s_.y2[i];
    return ex * ex + ey * ey;
  }

  int countWithin(const AffineModel& model, double tolerance) const {
    int count = 0;
    for (int i = 0; i < s_.size(); ++i) count += usable(i) && residual(model, i) <= tolerance;
    return count;
  }

  static bool refused(const std::vector<int>& sample, int j, const std::vector<float>& x, const std::vector<float>& y) {
    for (size_t a = 0; a < sample.size(); ++a) {
      for (size_t b = a + 1; b < sample.size(); ++b) {
        const double dx = x[j] - x[sample[a]], dy = y[j] - y[sample[a]];
        const double ex = x[sample[b]] - x[sample[a]], ey = y[sample[b]] - y[sample[a]];
        const double cross = dy * ex - dx * ey;
        if (std::abs(cross) < (std::abs(ex) + std::abs(ey) + std::abs(dx) + std::abs(dy)) * 0.00017444444444444446) {
          return true;
        }
      }
    }
    return false;
  }

  std::vector<int> drawSample() {
    std::vector<int> sample;
    for (int draw = 0; draw < s_.size() && sample.size() < 5; ++draw) {
      seed_ = seed_ * 1103515245 + 12345;
      const int j = static_cast<int>((seed_ >> 16) & 0x7FFF) % s_.size();
      if (!usable(j)) continue;
      if (sample.size() >= 2 && (refused(sample, j, s_.x1, s_.y1) || refused(sample, j, s_.x2, s_.y2))) continue;
      sample.push_back(j);
    }
    return sample;
  }

  // From set 1 to set 2, or back.
  Status leastSquares(const std::vector<int>& indices, bool backwards, AffineModel& model) const {
    const std::vector<float>& x = backwards ? s_.x2 : s_.x1;
    const std::vector<float>& y = backwards ? s_.y2 : s_.y1;
    const std::vector<float>& u = backwards ? s_.x1 : s_.x2;
    const std::vector<float>& v = backwards ? s_.y1 : s_.y2;
    model = {};
    const double n = static_cast<double>(indices.size());
    if (indices.size() <= 2) return Status::kUnsupported;
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0, su = 0, sv = 0, sxu = 0, syu = 0, sxv = 0, syv = 0;
    for (int i : indices) {
      sx += x[i], sy += y[i], sxx += double{x[i]} * x[i], syy += double{y[i]} * y[i], sxy += double{x[i]} * y[i];
      su += u[i], sv += v[i], sxu += double{x[i]} * u[i], syu += double{y[i]} * u[i];
      sxv += double{x[i]} * v[i], syv += double{y[i]} * v[i];
    }
    const double mx = sx / n, my = sy / n, mu = su / n, mv = sv / n;
    const double vxx = sxx / n - mx * mx, vyy = syy / n - my * my, vxy = sxy / n - mx * my;
    const double det = vxx * vyy - vxy * vxy;
    if (std::abs(det) < 1e-12) {
      model.tx = mu - mx;
      model.ty = mv - my;
      return Status::kUnsupported;
    }
    const double cxu = sxu / n - mx * mu, cyu = syu / n - my * mu, cxv = sxv / n - mx * mv, cyv = syv / n - my * mv;
    model.a = (vyy * cxu - vxy * cyu) / det;
    model.b = (vxx * cyu - vxy * cxu) / det;
    model.c = (vyy * cxv - vxy * cyv) / det;
    model.d = (vxx * cyv - vxy * cxv) / det;
    model.tx = mu - (model.a * mx + model.b * my);
    model.ty = mv - (model.c * mx + model.d * my);
    return Status::kOk;
  }

  const Scene& s_;
  std::vector<int32_t> flags_;
  uint64_t seed_ = 2016;  // A's and B's; C starts elsewhere
};

Fit fitWithCode(Variant variant, const Scene& scene) {
  Fit fit{Status::kOk, scene.flags, {}};
  const auto call = variant == Variant::kA ? ransacFitA : variant == Variant::kB ? ransacFitB : ransacFitC;
  fit.status = call(scene.pairs(), fit.flags, fit.model);
  return fit;
}

struct SceneRecipe {
  int inliers;
  int outliers;
  double noise;       // pixels, on each matched coordinate of an inlier
  double lineJitter;  // pixels off the two lines on which the first points lie; 0: scattered
  int unusable;       // pairs with flag 0 or -1 among them
  uint32_t seed;
  double missLow = 4;  // pixels
  double missHigh = 44;
  bool someAnywhere = true;     // a third of the outliers are matched anywhere instead
  float largestEarlyShift = 0;  // given to the last pair of the first half, and twice as much to the next
  int flaggedTwo = 0;           // usable pairs with a flag other than 1, after the unusable ones
};

Scene makeScene(const SceneRecipe& recipe) {
  std::mt19937 random(recipe.seed);
  std::uniform_real_distribution<double> unit(0, 1);
  std::normal_distribution<double> error(0, recipe.noise);
  Scene scene;
  const int total = recipe.inliers + recipe.outliers;
  for (int i = 0; i < total; ++i) {
    double x = 20 + 900 * unit(random);
    double y = 20 + 600 * unit(random);
    if (recipe.lineJitter > 0) {
      const double along = 300 * (2 * unit(random) - 1);
      const double off = recipe.lineJitter * (2 * unit(random) - 1);
      x = i % 2 ? 470 + along : 470 + off;
      y = i % 2 ? 320 + off : 320 + along;
    }
    double u = 1.01 * x + 0.02 * y + 4;
    double v = -0.015 * x + 0.99 * y - 3;
    const bool outlier = i < recipe.outliers;
    if (outlier && recipe.someAnywhere && i % 3 == 0) {
      u = 20 + 900 * unit(random);
      v = 20 + 600 * unit(random);
    } else if (outlier) {
      const double angle = 6.283 * unit(random);
      const double miss = recipe.missLow + (recipe.missHigh - recipe.missLow) * unit(random);
      u += miss * std::cos(angle);
      v += miss * std::sin(angle);
    } else {
      u += error(random);
      v += error(random);
    }
    int32_t flag = i < recipe.unusable ? (i % 2 == 0 ? kMatchUndecided : kMatchRejected) : kMatchAccepted;
    if (i >= recipe.unusable && i < recipe.unusable + recipe.flaggedTwo) flag = 2;
    scene.add(x, y, u, v, flag);
  }
  // Interleave the outliers with the inliers, the same way every time.
  std::mt19937 order(recipe.seed + 1);
  std::vector<int> permutation(total);
  for (int i = 0; i < total; ++i) permutation[i] = i;
  std::shuffle(permutation.begin(), permutation.end(), order);
  Scene shuffled;
  for (int i : permutation) shuffled.add(scene.x1[i], scene.y1[i], scene.x2[i], scene.y2[i], scene.flags[i]);
  if (recipe.largestEarlyShift > 0) {
    const int last = total / 2 - 1;
    shuffled.x2[last] = shuffled.x1[last] + recipe.largestEarlyShift;
    shuffled.x2[last + 1] = shuffled.x1[last + 1] + 2 * recipe.largestEarlyShift;
  }
  return shuffled;
}

void expectSameFit(const Fit& actual, const Fit& expected) {
  EXPECT_EQ(actual.status, expected.status);
  EXPECT_EQ(actual.flags, expected.flags);
  for (auto field :
       {&AffineModel::a, &AffineModel::b, &AffineModel::c, &AffineModel::d, &AffineModel::tx, &AffineModel::ty}) {
    EXPECT_NEAR(actual.model.*field, expected.model.*field, 1e-9);
  }
}

// Exact pairs, scattered, and for each of the four sets of pairs that a model is scored on, a couple of outliers at one
// point, displaced both ways so that no model scores better than the true one, and two probes just inside and just
// outside `tolerance` on either side.
Scene scoredScene(double outlierResidual, double tolerance) {
  constexpr int kPairs = 1601;  // 400 scored per model
  std::mt19937 random(7);
  std::uniform_real_distribution<double> unit(0, 1);
  Scene scene;
  for (int i = 0; i < kPairs; ++i) {
    const double x = 20 + 900 * unit(random), y = 20 + 600 * unit(random);
    scene.add(x, y, x + 3, y - 2);
  }
  for (int set = 0; set < 4; ++set) {
    const auto displace = [&](int i, double by) { scene.x2[i] = static_cast<float>(scene.x1[i] + 3 + by); };
    const int outlier = 4 + set, twin = 20 + set;
    scene.x1[twin] = scene.x1[outlier];
    scene.y1[twin] = scene.y1[outlier];
    scene.y2[twin] = scene.y2[outlier];
    displace(outlier, std::sqrt(outlierResidual / 2));
    displace(twin, -std::sqrt(outlierResidual / 2));
    displace(36 + set, std::sqrt(0.98 * tolerance));
    displace(52 + set, -std::sqrt(1.02 * tolerance));
  }
  return scene;
}

TEST(Ransac, AKeepsTheToleranceOfItsBestScore) {
  struct Case {
    double meanResidual;  // of the true model over the pairs it is scored on
    double tolerance;
  };
  // The tolerance is a third of the score, but no less than 1 and no more than 3; no score of 10000 or more counts.
  for (auto [meanResidual, tolerance] : {Case{1.5, 1}, Case{6, 2}, Case{8.7, 2.9}, Case{15, 3}, Case{9999, 3}}) {
    SCOPED_TRACE(meanResidual);
    const double probes = 2 * tolerance;
    const Scene scene = scoredScene(400 * meanResidual - probes, tolerance);
    Fit fit = fitWithCode(Variant::kA, scene);
    ASSERT_EQ(fit.status, Status::kOk);
    for (int set = 0; set < 4; ++set) {
      EXPECT_EQ(fit.flags[4 + set], kMatchUndecided);
      EXPECT_EQ(fit.flags[20 + set], kMatchUndecided);
      EXPECT_EQ(fit.flags[36 + set], kMatchAccepted);
      EXPECT_EQ(fit.flags[52 + set], kMatchUndecided);
    }
    EXPECT_EQ(std::count(fit.flags.begin(), fit.flags.end(), kMatchUndecided), 12);
  }
  const Scene hopeless = scoredScene(400 * 10000.5, 3);
  EXPECT_EQ(fitWithCode(Variant::kA, hopeless).status, Status::kUnsupported);
}

// Pairs that follow (3, -2) and pairs 50 to 300 pixels off it. Of the pairs that `lineOfSamples` leaves in general
// position, only those of the sample that iteration `found` draws, and a few that no earlier iteration drew, follow the
// motion: only that iteration finds a consensus.
//
// With `lineOfSamples`, all but three pairs lie on one line, so that a sample takes two of them and the three others,
// and most iterations draw no model at all.
Scene sceneFoundBy(int found, bool lineOfSamples) {
  Scene scene;
  std::vector<std::vector<int>> samples;
  // With fewer pairs than iterations, some number of them has the iteration draw a model.
  for (int pairs = lineOfSamples ? 1500 : 4000; samples.empty() || samples.back().size() < 5; ++pairs) {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> unit(0, 1);
    scene = {};
    for (int i = 0; i < pairs; ++i) {
      const bool offLine = i < 3;
      const double x = offLine ? 200 + 300 * i : 20 + 900 * unit(random);
      const double y = offLine ? (i == 1 ? 520 : 100 + 25 * i) : lineOfSamples ? 300 : 20 + 600 * unit(random);
      const double miss = 50 + 250 * unit(random);
      const double angle = 6.283 * unit(random);
      scene.add(x, y, x + 3 + miss * std::cos(angle), y - 2 + miss * std::sin(angle));
    }
    samples = Transcription(scene).samples(found + 1);
  }
  const int pairs = scene.size();
  std::vector<bool> inlier(pairs, false);
  std::vector<bool> drawn(pairs, false);
  for (const std::vector<int>& sample : samples) {
    if (sample.size() < 5) continue;
    for (int i : sample) drawn[i] = true;
  }
  for (int i : samples.back()) inlier[i] = true;
  for (int i = 3, more = 0; more < 5; ++i) {
    if (!drawn[i]) inlier[i] = ++more > 0;
  }
  for (int i = 0; i < pairs; ++i) {
    if (!inlier[i]) continue;
    scene.x2[i] = scene.x1[i] + 3;
    scene.y2[i] = scene.y1[i] - 2;
  }
  return scene;
}

TEST(Ransac, TriesFiveHundredModelsInAThousandAndOneIterationsAtMost) {
  struct Case {
    int found;  // the iteration, counted from 0
    bool lineOfSamples;
    bool inTime;
  };
  // Every iteration of a scattered scene draws a model; a thousand and one iterations of the line draw about 250.
  for (auto [found, lineOfSamples, inTime] :
       {Case{499, false, true}, Case{500, false, false}, Case{1000, true, true}, Case{1001, true, false}}) {
    SCOPED_TRACE(found);
    const Scene scene = sceneFoundBy(found, lineOfSamples);
    const Fit fit = fitWithCode(Variant::kB, scene);
    EXPECT_EQ(fit.status, inTime ? Status::kOk : Status::kUnsupported);
    EXPECT_EQ(std::count(fit.flags.begin(), fit.flags.end(), kMatchAccepted), inTime ? 10 : scene.size());
  }
}

TEST(Ransac, FollowsItsRulesToEveryFlag) {
  std::vector<SceneRecipe> recipes = {
      {300, 60, 1.2, 0, 20, 1},      // residuals around every tolerance
      {120, 300, 0.8, 0, 0, 2},      // too many outliers for the bound to fall below its start
      {200, 40, 1.5, 0.002, 10, 3},  // nearly collinear triples, which the sampler may or may not refuse
      {60, 20, 2.5, 0, 5, 4},
      {40, 600, 0.5, 0, 0, 5},
      {150, 150, 1.0, 4e-4, 0, 6},                 // collinear to a few per cent of the sampler's limit
      {300, 100, 1.0, 0, 0, 7, 4.5, 6.5},          // outliers near B's tolerance, and C's largest
      {300, 100, 1.0, 0, 0, 8, 3, 8, false, 150},  // C's tolerance from the middle pair
  };
  // So few outliers that one model is enough, and pairs right at the tolerance that the next model would judge anew.
  for (uint32_t seed = 31; seed < 35; ++seed) recipes.push_back({300, 3, 0.2, 0, 0, seed, 0.98, 1.02, false});
  // More usable pairs than accepted ones, so that a fit may stop on a model that a later one would beat.
  for (uint32_t seed = 40; seed < 43; ++seed) recipes.push_back({100, 20, 0.4, 0, 0, seed, 3.4, 5, false, 0, 20});
  // Where the bound on the number of models falls to a few dozen, a model just beyond it would change the outcome.
  for (uint32_t seed = 10; seed < 30; ++seed)
    recipes.push_back({100, static_cast<int>(20 + 3 * (seed % 10)), 1.5, 0, 0, seed});
  for (const SceneRecipe& recipe : recipes) {
    const Scene scene = makeScene(recipe);
    for (Variant variant : {Variant::kA, Variant::kB, Variant::kC}) {
      SCOPED_TRACE(testing::Message() << "scene " << recipe.seed << ", variant " << static_cast<int>(variant));
      expectSameFit(fitWithCode(variant, scene), Transcription(scene).run(variant));
    }
  }
}

}  // namespace
}  // namespace zelvorin::align
