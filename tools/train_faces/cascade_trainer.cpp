#include "tools/train_faces/cascade_trainer.h"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <stdexcept>

#include "tools/train_faces/boosting.h"

namespace zelvorin::train {
namespace {

constexpr size_t kFacesPerStage = 15000;
constexpr size_t kHeldOutPerStage = 6000;
constexpr size_t kNegativesPerStage = 10000;
// Of each kind of wrong window on a face: how many are tried for a stage, and how many that pass are kept at most.
constexpr int kWrongWindowTries = 40000;
constexpr size_t kMisturnedPerStage = 2000;
constexpr size_t kMisplacedPerStage = 4000;
// The first stages are too small to tell such fine differences, and may reject this share of the faces.
constexpr int kEarlyStages = 3;
constexpr double kEarlyMissRate = 0.008;

// Verification scans from the top and stops at the first hits, which tend to be too high and too small, and to cut off
// the chin. Its cascades learn windows that lie lower by this share of their side.
constexpr double kFirstHitRise = 0.03;

// Once fresh backgrounds rarely pass, these shares of the search go to new views of known hard places, and to clutter.
constexpr double kRevisitShare = 0.2;
constexpr double kClutterShare = 0.15;

// Takes a stage's share of what is left of each type, by largest remainder.
std::vector<int> takeQuota(std::vector<int>& typesLeft, int stageSize) {
  const int total = std::accumulate(typesLeft.begin(), typesLeft.end(), 0);
  std::vector<int> quota;
  std::vector<int> remainders;
  for (const int left : typesLeft) {
    quota.push_back(left * stageSize / total);
    remainders.push_back(left * stageSize % total);
  }
  for (int given = std::accumulate(quota.begin(), quota.end(), 0); given < stageSize; ++given) {
    const auto largest = std::max_element(remainders.begin(), remainders.end());
    ++quota[largest - remainders.begin()];
    *largest = -1;
  }
  for (size_t type = 0; type < quota.size(); ++type) typesLeft[type] -= quota[type];
  return quota;
}

void sortByScale(std::vector<Sample>& samples) {
  std::stable_sort(samples.begin(), samples.end(),
                   [](const Sample& a, const Sample& b) { return a.window.scaleIndex < b.window.scaleIndex; });
}

// The background windows that got furthest through the cascade so far, at most one from a region.
class NegativePool {
 public:
  struct Negative {
    Sample sample;
    View view;
    int stagesPassed = -1;
  };

  NegativePool(const TrainingData& data, Family& family, Random& random)
      : data_(data), family_(family), random_(random), windows_(family.scanWindows()) {}

  // Looks for windows that pass all `stages`, until there are enough or `maxRegions` have been scanned. Returns the
  // share of the fresh windows that passed.
  double refill(int stages, int maxRegions) {
    size_t passing = retest(stages);
    int64_t freshWindows = 0;
    int64_t freshPasses = 0;
    for (int region = 0; region < maxRegions && passing < kNegativesPerStage; ++region) {
      const bool revisit = ranDry_ && random_.chance(kRevisitShare);
      View view = revisit ? nearby(negatives_[random_.below(negatives_.size())].view, random_)
                          : randomBackground(data_, random_);
      if (!revisit && ranDry_ && random_.chance(kClutterShare)) view.clutterSeed = random_.next();
      const int passes = scan(view, stages);
      passing += passes > 0;
      if (revisit || view.clutterSeed != 0) continue;
      freshWindows += std::ssize(windows_);
      freshPasses += passes;
    }
    ranDry_ = passing < kNegativesPerStage;
    prune();
    return static_cast<double>(freshPasses) / static_cast<double>(std::max<int64_t>(freshWindows, 1));
  }

  const std::vector<Negative>& negatives() const { return negatives_; }

 private:
  size_t retest(int stages) {
    size_t passing = 0;
    for (Negative& negative : negatives_) {
      family_.show(negative.sample.region);
      negative.stagesPassed = family_.stagesPassed(negative.sample.window);
      passing += negative.stagesPassed == stages;
    }
    return passing;
  }

  // Keeps one of the region's best windows, and returns how many passed all stages.
  int scan(const View& view, int stages) {
    Negative best{{render(view, random_), {}}, view};
    family_.show(best.sample.region);
    int equals = 0;
    for (const Window& window : windows_) {
      const int passed = family_.stagesPassed(window);
      if (passed < std::max(best.stagesPassed, admission_)) continue;
      equals = passed > best.stagesPassed ? 1 : equals + 1;
      best.stagesPassed = passed;
      if (random_.below(equals) == 0) best.sample.window = window;
    }
    if (equals > 0) negatives_.push_back(best);
    if (negatives_.size() >= 2 * kNegativesPerStage) prune();
    return best.stagesPassed == stages ? equals : 0;
  }

  // Among equals the newest stay: the cascade has not been fitted to them.
  void prune() {
    if (negatives_.size() <= kNegativesPerStage) return;
    std::stable_sort(negatives_.begin(), negatives_.end(),
                     [](const Negative& a, const Negative& b) { return a.stagesPassed < b.stagesPassed; });
    negatives_.erase(negatives_.begin(), negatives_.end() - kNegativesPerStage);
    admission_ = negatives_.front().stagesPassed;
  }

  const TrainingData& data_;
  Family& family_;
  Random& random_;
  std::vector<Window> windows_;
  std::vector<Negative> negatives_;
  int admission_ = 0;  // the stages that a window must pass to be worth keeping
  bool ranDry_ = false;
};

class CascadeTrainer {
 public:
  CascadeTrainer(const Recipe& recipe, const TrainingData& data, const TrainingOptions& options)
      : recipe_(recipe),
        options_(options),
        random_(options.seed << 32 | recipe.identifier),
        family_(recipe.makeFamily()),
        faces_(data, recipe.pose, recipe.refinesBoxes ? kFirstHitRise : 0, false),
        heldOutFaces_(data, recipe.pose, recipe.refinesBoxes ? kFirstHitRise : 0, true),
        pool_(data, *family_, random_) {}

  std::vector<Stage> run() {
    std::vector<int> typesLeft = recipe_.typeTotals;
    for (const int size : recipe_.stageSizes) stages_.push_back(trainStage(takeQuota(typesLeft, size)));
    return stages_;
  }

 private:
  int trainedStages() const { return static_cast<int>(stages_.size()); }

  void addIfPassing(const Sample& sample, std::vector<Sample>& samples) {
    family_->show(sample.region);
    if (family_->stagesPassed(sample.window) == trainedStages()) samples.push_back(sample);
  }

  // Fills `samples` with faces that pass the stages so far, and returns the share of those drawn that did.
  double drawFaces(const FaceSampler& sampler, size_t count, std::vector<Sample>& samples) {
    size_t drawn = 0;
    for (; samples.size() < count; ++drawn) {
      if (drawn > 100 * count) throw std::runtime_error("hardly any face passes " + recipe_.name);
      addIfPassing(sampler.draw(family_->randomScaleIndex(random_), family_->faceSizes(trainedStages()), random_),
                   samples);
    }
    return static_cast<double>(count) / static_cast<double>(drawn);
  }

  void addWrongWindows(Sample (FaceSampler::*draw)(int, Random&) const, size_t count, std::vector<Sample>& samples) {
    const size_t limit = samples.size() + count;
    for (int tries = 0; tries < kWrongWindowTries && samples.size() < limit; ++tries) {
      addIfPassing((faces_.*draw)(family_->randomScaleIndex(random_), random_), samples);
    }
  }

  Stage trainStage(const std::vector<int>& quota) {
    family_->useTable(family_->tableOf(recipe_.identifier, stages_, false));
    const double falseRate = pool_.refill(trainedStages(), options_.regionsPerStage);
    std::vector<Sample> samples;
    drawFaces(faces_, kFacesPerStage, samples);
    for (const NegativePool::Negative& negative : pool_.negatives()) samples.push_back(negative.sample);
    if (trainedStages() >= kEarlyStages) {
      addWrongWindows(&FaceSampler::drawMisturned, kMisturnedPerStage, samples);
      if (recipe_.refinesBoxes) {
        addWrongWindows(&FaceSampler::drawMisplaced, kMisplacedPerStage, samples);
      } else if (family_->faceSizes(trainedStages()).most < kOversized.least) {
        // The search comes from the largest windows, and keeps the first that pass.
        addWrongWindows(&FaceSampler::drawOversized, kMisplacedPerStage, samples);
      }
    }
    sortByScale(samples);
    Stage stage{boost(*family_, samples, quota, random_)};

    samples.clear();
    const double recall = drawFaces(heldOutFaces_, kHeldOutPerStage, samples);
    sortByScale(samples);
    std::vector<int32_t> sums = sumVotes(*family_, samples, stage.voters);
    std::sort(sums.begin(), sums.end());
    const double missRate = trainedStages() < kEarlyStages ? kEarlyMissRate : recipe_.missRate;
    stage.threshold = sums[static_cast<size_t>(missRate * kHeldOutPerStage)] - 1;

    std::printf("%s stage %2d: reached by %5.1f %% of held-out faces and %.1e of backgrounds; threshold %d\n",
                recipe_.name.c_str(), trainedStages(), 100 * recall, falseRate, stage.threshold);
    std::fflush(stdout);
    return stage;
  }

  const Recipe& recipe_;
  TrainingOptions options_;
  Random random_;
  std::unique_ptr<Family> family_;
  FaceSampler faces_, heldOutFaces_;
  NegativePool pool_;
  std::vector<Stage> stages_;
};

}  // namespace

std::vector<Stage> trainCascade(const Recipe& recipe, const TrainingData& data, const TrainingOptions& options) {
  return CascadeTrainer(recipe, data, options).run();
}

}  // namespace zelvorin::train
