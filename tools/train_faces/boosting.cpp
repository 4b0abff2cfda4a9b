/*
 * Boosts a stage one voter at a time. Each round draws a subset of the samples by weight, finds
 * the candidate with the least loss on it, improves that by random steps, fits its lookup table on
 * all samples and reweighs them, so that the next round attends to what is still misjudged.
 * Candidates are measured once and kept between rounds, since only the weights change. The votes
 * are summed elsewhere with the same bin arithmetic, so training and scoring agree on every bin.
 */
#include "tools/train_faces/boosting.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace zelvorin::train {
namespace {

using face::kLutBins;

// Each keeps a byte per sample, so 31,000 samples take about 62 million bytes.
constexpr int kCandidates = 2000;
// The best candidate of a round is then improved step by step. The few voters of an early stage decide the speed of
// the whole cascade, so they get more steps.
constexpr int kStepsPerStage = 6000;
constexpr int kMinStepsPerVoter = 60;
// Candidates are compared on about this many samples, drawn by weight.
constexpr int kSamplesPerRound = 5000;
constexpr int kPercentileSamples = 1500;
// A narrower range would let the bin arithmetic wrap for ordinary outliers.
constexpr double kMinRange = 1e-3;
// Lookup-table units per unit of half the log odds.
constexpr double kLutGain = 16384;
// Added to the weight of both classes in a bin, so that a nearly empty bin votes mildly.
constexpr float kPriorWeight = 4e-4f;

// The weights of the backgrounds by bin, then those of the faces.
using Histogram = std::array<float, 2 * kLutBins>;

struct Candidate {
  Feature feature;
  Binning binning;
  // A byte holds a slot, so 2 * kLutBins may not exceed 256.
  std::vector<uint8_t> slots;  // of each sample in a Histogram
};

// Weighs neighbouring bins 1 2 3 2 1, separately for each class. The ends are mirrored, so no
// weight is lost: 9 in the first bin alone becomes 5, 3 and 1.
Histogram smoothed(const Histogram& histogram) {
  Histogram result;
  for (int start : {0, kLutBins}) {
    std::array<float, kLutBins + 4> padded;
    std::copy_n(&histogram[start], kLutBins, &padded[2]);
    for (int i = 0; i < 2; ++i) {
      padded[1 - i] = padded[2 + i];
      padded[kLutBins + 2 + i] = padded[kLutBins + 1 - i];
    }
    for (int bin = 0; bin < kLutBins; ++bin) {
      const float* near = &padded[bin];
      result[start + bin] = (near[0] + 2 * near[1] + 3 * near[2] + 2 * near[3] + near[4]) / 9;
    }
  }
  return result;
}

class Booster {
 public:
  Booster(Family& family, std::span<const Sample> samples, Random& random)
      : family_(family), random_(random), invs_(family.layOut(samples)), values_(samples.size()) {
    const auto faces = std::count_if(samples.begin(), samples.end(), [](const Sample& s) { return s.isFace; });
    for (const Sample& sample : samples) {
      firstSlots_.push_back(sample.isFace ? kLutBins : 0);
      // Each class starts with half of the total weight, however many samples it has.
      weights_.push_back(0.5f / static_cast<float>(sample.isFace ? faces : std::ssize(samples) - faces));
    }
  }

  void drawCandidates(const std::vector<int>& quota) {
    const int total = std::accumulate(quota.begin(), quota.end(), 0);
    for (int type = 1; type <= std::ssize(quota); ++type) {
      // Candidates are shared out by quota: 3 and 1 voters get 1500 and 500. Rounding up leaves no
      // type with a quota empty-handed.
      for (int i = 0; i < divideRoundingUp(kCandidates * quota[type - 1], total); ++i) {
        measure(family_.randomFeature(type, random_), candidates_.emplace_back());
      }
    }
  }

  Voter addVoter(const std::vector<int>& quota, int improvementSteps) {
    drawRoundSamples();
    Candidate& chosen = bestCandidate(quota);
    improve(chosen, improvementSteps);
    const Voter voter{chosen.feature, chosen.binning, lutOf(chosen)};
    reweigh(chosen, voter.lut);
    // The used candidate makes way for a fresh one of its type. This comes last, because it
    // overwrites the slots that reweigh() reads and the feature that the voter copies.
    measure(family_.randomFeature(chosen.feature.type, random_), chosen);
    return voter;
  }

 private:
  struct RoundSample {
    uint32_t index;
    float weight;
  };

  // Spreads the bins from the 1st to the 99th percentile of the values.
  Binning binningOfValues() const {
    std::vector<float> some;
    // Striding over the whole list matters because the samples are sorted by scale: the first 1500
    // would show the smallest scales only.
    const size_t stride = std::max<size_t>(values_.size() / kPercentileSamples, 1);
    for (size_t i = 0; i < values_.size(); i += stride) {
      some.push_back(static_cast<float>(values_[i]) * static_cast<float>(invs_[i]));
    }
    const auto tail = static_cast<ptrdiff_t>(some.size() / 100 + 1);
    std::partial_sort(some.begin(), some.begin() + tail, some.end());
    // With 1527 values the tail is 16, so the range runs from the 16th smallest to the 16th
    // largest.
    const double low = some[tail - 1];
    std::partial_sort(some.begin(), some.begin() + tail, some.end(), std::greater());
    const double range = std::max((some[tail - 1] - low) / kValueUnit, kMinRange);
    return {roundTo(low), roundTo(kScaleTimesRange / range)};
  }

  void measure(const Feature& feature, Candidate& candidate) {
    family_.values(feature, values_);
    candidate.feature = feature;
    candidate.binning = binningOfValues();
    candidate.slots.resize(values_.size());
    generate(std::span(candidate.slots),
             [params = candidate.binning.params(), first = firstSlots_.data(), values = values_.data(),
              invs = invs_.data()](size_t i) { return first[i] + face::featureBin(values[i], invs[i], params); });
  }

  // Heavy samples count as they are; light ones stand in for each other.
  void drawRoundSamples() {
    constexpr float kUnit = 1.0f / kSamplesPerRound;
    round_.clear();
    for (uint32_t i = 0; i < weights_.size(); ++i) {
      // The expected weight is kept: a sample of 0.00005 is drawn with probability 0.25 and then
      // counts as 0.0002.
      if (random_.chance(weights_[i] / kUnit)) round_.push_back({i, std::max(weights_[i], kUnit)});
    }
  }

  // What the total weight would shrink to, halved, if this candidate voted.
  float lossOf(const Candidate& candidate) const {
    Histogram histogram{};
    for (const auto [index, weight] : round_) histogram[candidate.slots[index]] += weight;
    histogram = smoothed(histogram);
    Histogram roots;
    // A bin with only one class adds nothing. If all the weight shared one bin, half to each
    // class, the loss would be 0.5.
    for (int bin = 0; bin < kLutBins; ++bin) roots[bin] = std::sqrt(histogram[bin] * histogram[kLutBins + bin]);
    return std::accumulate(roots.begin(), roots.begin() + kLutBins, 0.0f);
  }

  Candidate& bestCandidate(const std::vector<int>& quota) {
    Candidate* best = nullptr;
    float leastLoss = INFINITY;
    for (Candidate& candidate : candidates_) {
      // Types whose quota is used up keep their candidates but are passed over.
      if (quota[candidate.feature.type - 1] == 0) continue;
      if (const float loss = lossOf(candidate); loss < leastLoss) {
        leastLoss = loss;
        best = &candidate;
      }
    }
    return *best;
  }

  void improve(Candidate& candidate, int steps) {
    float leastLoss = lossOf(candidate);
    Candidate trial;
    for (int step = 0; step < steps; ++step) {
      // All trials are compared on the same round samples, so their losses are comparable. A swap
      // hands the old buffer to the next trial, which overwrites it.
      measure(family_.neighbour(candidate.feature, random_), trial);
      if (const float loss = lossOf(trial); loss < leastLoss) {
        leastLoss = loss;
        std::swap(candidate, trial);
      }
    }
  }

  Lut lutOf(const Candidate& candidate) const {
    Histogram histogram{};
    // The table is fitted on all samples, not just those of the round.
    for (size_t i = 0; i < weights_.size(); ++i) histogram[candidate.slots[i]] += weights_[i];
    histogram = smoothed(histogram);
    Lut lut;
    for (int bin = 0; bin < kLutBins; ++bin) {
      // An empty bin has odds of 1 and votes 0. With 0.0028 of faces and no backgrounds the odds
      // are 8, and the vote is about 17035.
      const double odds = (histogram[kLutBins + bin] + kPriorWeight) / (histogram[bin] + kPriorWeight);
      lut[bin] = roundTo<int16_t>(kLutGain * std::log(odds) / 2);
    }
    return lut;
  }

  void reweigh(const Candidate& candidate, const Lut& lut) {
    Histogram factors;
    for (int bin = 0; bin < kLutBins; ++bin) {
      // Backgrounds grow where the vote favours faces, and faces shrink: a vote of 8192 multiplies
      // them by about 1.65 and 0.61. The rounded table is used, so the weights follow the votes as
      // they will be summed.
      factors[bin] = static_cast<float>(std::exp(lut[bin] / kLutGain));
      factors[kLutBins + bin] = 1 / factors[bin];
    }
    double total = 0;
    for (size_t i = 0; i < weights_.size(); ++i) total += weights_[i] *= factors[candidate.slots[i]];
    // The floor keeps a weight from reaching 0, from which no later factor could raise it.
    for (float& weight : weights_) weight = std::max(weight / static_cast<float>(total), 1e-20f);
  }

  Family& family_;
  Random& random_;
  std::vector<int32_t> invs_;
  std::vector<int32_t> values_;
  std::vector<uint8_t> firstSlots_;
  std::vector<float> weights_;  // they add up to 1
  std::vector<Candidate> candidates_;
  std::vector<RoundSample> round_;
};

}  // namespace

std::vector<Voter> boost(Family& family, std::span<const Sample> samples, std::vector<int> quota, Random& random) {
  const int count = std::accumulate(quota.begin(), quota.end(), 0);
  Booster booster(family, samples, random);
  booster.drawCandidates(quota);
  std::vector<Voter> voters;
  while (std::ssize(voters) < count) {
    // A stage of 10 voters gets 600 steps for each, one of 200 the minimum of 60.
    voters.push_back(booster.addVoter(quota, std::max(kStepsPerStage / count, kMinStepsPerVoter)));
    --quota[voters.back().feature.type - 1];
  }
  // The order does not change the sum of the votes, so sorting can wait until all are chosen.
  std::stable_sort(voters.begin(), voters.end(),
                   [](const Voter& a, const Voter& b) { return a.feature.type < b.feature.type; });
  return voters;
}

std::vector<int32_t> sumVotes(Family& family, std::span<const Sample> samples, std::span<const Voter> voters) {
  const std::vector<int32_t> invs = family.layOut(samples);
  std::vector<int32_t> values(samples.size());
  std::vector<int32_t> sums(samples.size());
  for (const Voter& voter : voters) {
    family.values(voter.feature, values);
    for (size_t i = 0; i < sums.size(); ++i) {
      // Without the class offset of the training slots, the bin indexes the table directly.
      sums[i] += voter.lut[face::featureBin(values[i], invs[i], voter.binning.params())];
    }
  }
  return sums;
}

}  // namespace zelvorin::train
