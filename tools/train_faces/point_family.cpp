/*
 * Draws and varies features made of point pairs, writes trained stages as tables and measures
 * windows with the library's own point cascade. Scanning goes through useTable, show and
 * stagesPassed; boosting goes through layOut, which copies the windows into one interleaved
 * buffer, and values, which reads that buffer. Both share images_, so layOut replaces the region
 * last shown. stagesPassed and layOut normalise with cascade_ and therefore need an earlier
 * useTable.
 */
#include <stdexcept>

#include "face/image/integral.h"
#include "face/search/candidates.h"
#include "tools/train_faces/family.h"

namespace zelvorin::train {
namespace {

using namespace face;

// A point of level 3 covers 8 pixels each way, so its corner has kWindowSide - 7 places per axis,
// the last of which ends at the window's edge.
FeaturePoint randomPoint(Random& random) {
  const int level = random.below(kViewCount);
  const int places = kWindowSide - (1 << level) + 1;
  return {random.below(places), random.below(places), level};
}

FeaturePoint movedPoint(const FeaturePoint& point, int reach, Random& random) {
  for (;;) {
    const FeaturePoint moved{point.x + random.between(-reach, reach), point.y + random.between(-reach, reach),
                             random.chance(0.3) ? point.level + random.between(-1, 1) : point.level};
    // A step can leave the window, by a larger level too, or change nothing; such draws are
    // repeated.
    if (moved.liesInWindow() && moved.code() != point.code()) return moved;
  }
}

template <int kPairs>
void valuesOfType(const uint8_t* windows, std::array<int32_t, 8> offsets, std::span<int32_t> values) {
  generate(values, [=](size_t i) { return pointFeatureValue(windows + i, offsets.data(), kPairs); });
}

class PointFamily : public Family {
 public:
  Feature randomFeature(int type, Random& random) const override {
    Feature feature{type, {}, {}};
    for (int i = 0; i < type; ++i) {
      feature.points[i] = randomPoint(random);
      // The partners follow the first points, from index type on; about 7 in 10 are drawn within 4
      // pixels per axis of theirs.
      feature.points[type + i] = random.chance(0.7) ? movedPoint(feature.points[i], 4, random) : randomPoint(random);
    }
    return feature;
  }

  Feature neighbour(const Feature& feature, Random& random) const override {
    Feature varied = feature;
    FeaturePoint& point = varied.points[random.below(2 * feature.type)];
    point = random.chance(0.75) ? movedPoint(point, random.between(1, 2), random) : randomPoint(random);
    return varied;
  }

  Table tableOf(uint32_t identifier, std::span<const Stage> stages, bool mirrored) const override {
    Table table;
    append(table, ModelTableHeader{identifier, static_cast<int32_t>(stages.size())});
    for (const Stage& stage : stages) {
      append(table, PointStageRecord{static_cast<int32_t>(stage.voters.size()), stage.threshold,
                                     stage.typeCounts<kPointTypeCount>()});
      for (const Voter& voter : stage.voters) {
        for (FeaturePoint point : std::span(voter.feature.points).first(2 * voter.feature.type)) {
          // The right edge becomes the left: a point at x = 3 of side 4 goes to kWindowSide - 7.
          if (mirrored) point.x = kWindowSide - point.x - point.side();
          append(table, point.code());
        }
      }
      // The pairs keep their order and a mirrored window gives them the same values, so binnings
      // and LUTs would only repeat those of the unmirrored cascade.
      if (mirrored) continue;
      for (const Voter& voter : stage.voters) append(table, voter.binning.params());
      for (const Voter& voter : stage.voters) append(table, voter.lut);
    }
    return table;
  }

  std::vector<Window> scanWindows() const override {
    std::vector<Window> windows;
    for (int y = 0; y < kRegionSide - kWindowSide; ++y) {
      for (int x = 0; x < kRegionSide - kWindowSide; ++x) windows.push_back({{x, y}});
    }
    return windows;
  }

  // Index kScaleCount - 1 is the one that normalised uses, matching the scale of 1.0 set in
  // useTable.
  int randomScaleIndex(Random&) const override { return kScaleCount - 1; }
  // The search tests every other scale only where the scale before it, 1.2 times too large, reached kCarryStage.
  SizeRange faceSizes(int stage) const override { return {1 / 1.1, 1.1 * (stage < kCarryStage ? kScaleStep : 1)}; }

  void useTable(Table table) override {
    table_ = std::move(table);
    cascade_.reset(loadPointCascade(kHeap, nullptr, table_, kScaleCount));
    if (!cascade_) throw std::logic_error("the library rejects the trained point table");
    preparePointCascade(*cascade_, images_.integrals(), images_.views);
    setCascadeScaleU16(*cascade_, 1.0);
  }

  void show(const Region& region) override {
    images_.show(region);
    buildIntegralU16Squares(images_.views[0]->view(), images_.sums16->view<uint16_t>(),
                            images_.squares->view<uint32_t>());
    // These need sums16 of the region just copied. It may wrap, but a box of 8 by 8 pixels adds up
    // to at most 16320, so differences modulo 65536 stay exact.
    for (int level = 1; level < kViewCount; ++level) {
      boxMeanFromIntegral16(*images_.views[level], *images_.sums16, {kRegionSide, kRegionSide}, level);
    }
  }

  int stagesPassed(const Window& window) override {
    const Candidate candidate = normalised(window);
    if (candidate.inv == 0) return -1;
    int32_t score = 0;
    const int result = evalPointCascade(*cascade_, candidate, kUpright, score, 0);
    // Failures come back negated: a window that fails the first stage gives 0, which stays
    // distinct from the -1 of a flat one.
    return result == kWindowPassed ? cascade_->stageCount : -result;
  }

  std::vector<int32_t> layOut(std::span<const Sample> samples) override {
    count_ = static_cast<int>(samples.size());
    windows_.resize(samples.size() * kViewCount * kWindowSide * kWindowSide);
    std::vector<int32_t> invs;
    for (const Sample& sample : samples) {
      show(sample.region);
      // The count of finished samples is this one's index. With 3 samples, sample 1 fills bytes 1,
      // 4, 7 and so on.
      uint8_t* out = windows_.data() + invs.size();
      for (const FaceImage* view : images_.views) {
        for (int y = 0; y < kWindowSide; ++y) {
          const uint8_t* row = view->view().row(sample.window.origin.y + y) + sample.window.origin.x;
          for (int x = 0; x < kWindowSide; ++x, out += count_) *out = row[x];
        }
      }
      invs.push_back(normalised(sample.window).inv);
    }
    return invs;
  }

  void values(const Feature& feature, std::span<int32_t> ofEachSample) const override {
    constexpr std::array kValuesByType = {valuesOfType<1>, valuesOfType<2>, valuesOfType<3>, valuesOfType<4>};
    std::array<int32_t, 8> offsets{};
    for (int i = 0; i < 2 * feature.type; ++i) {
      const auto [x, y, level] = feature.points[i];
      // The order of level, y and x must match the loops of layOut; count_ is the stride between
      // neighbouring pixels of a sample.
      offsets[i] = ((level * kWindowSide + y) * kWindowSide + x) * count_;
    }
    kValuesByType[feature.type - 1](windows_.data(), offsets, ofEachSample);
  }

 private:
  Candidate normalised(const Window& window) const {
    Candidate candidate{positionOf(window.origin, positionRowOf(*cascade_))};
    pointCandidateInvStdDev(*cascade_, kScaleCount - 1, {&candidate, 1});
    return candidate;
  }

  RegionImages images_;
  Table table_;
  Owned<PointCascade> cascade_;
  int count_ = 0;
  std::vector<uint8_t> windows_;  // the four views of all windows, interleaved sample by sample
};

}  // namespace

std::unique_ptr<Family> makePointFamily() { return std::make_unique<PointFamily>(); }

}  // namespace zelvorin::train
