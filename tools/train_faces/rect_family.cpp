/*
 * Supplies rectangle features to the trainer: drawing and varying them, mirroring and writing
 * trained stages, and measuring windows with the library's own rectangle cascade. A Layout holds a
 * feature's free parameters; build turns it into rectangles and layoutOf recovers it, so random
 * steps keep the shape that the type demands. stagesPassed needs a table from useTable and a
 * region from show. layOut needs the table too, replaces the shown region and fills one group of
 * integrals per scale, from which values then reads in the same order.
 */
#include <cmath>
#include <stdexcept>
#include <utility>

#include "face/cascade/rect_evaluation.h"
#include "face/image/integral.h"
#include "tools/train_faces/family.h"

namespace zelvorin::train {
namespace {

using namespace face;

// Coordinates outside the window become ones that isWellFormed rejects.
RectCode rectCode(int x, int y, int width, int height) {
  // A bare cast would wrap -250 to 6, which could pass for a place in the window.
  const auto byte = [](int value) { return static_cast<uint8_t>(value < 0 ? 255 : value); };
  return {byte(x), byte(y), byte(width), byte(height)};
}

// The free parameters of a feature.
struct Layout {
  int x, y, unitWidth, unitHeight;  // A's corner and B's size
  int variant;                      // which end, or which way B lies from A
  int distance;                     // between the two of a pair
};

// layoutOf tries these in order and takes kCornerLeft when none before it fits, so that one must
// stay the last before the count.
enum PairVariant { kInColumn, kInRow, kStaggered, kCornerRight, kCornerLeft, kPairVariants };

FaceSize partsOf(int type) {
  // How many units A spans each way, by type - 1: with {3, 1} and a unit of 3 by 4, A is 9 by 4.
  // The transposed pair ignores its entry.
  constexpr std::array<FaceSize, kRectTypeCount> kParts = {
      {{2, 1}, {1, 2}, {3, 1}, {1, 3}, {2, 2}, {1, 1}, {1, 1}, {3, 1}, {1, 3}, {4, 1}, {1, 4}}};
  return kParts[type - 1];
}

FacePoint pairShift(const Layout& layout) {
  const auto [x, y, width, height, variant, distance] = layout;
  switch (variant) {
    case kInColumn: return {0, distance};
    case kInRow: return {distance, 0};
    case kStaggered: return {distance, height >> 1};
    case kCornerRight: return {width, height};
    default: return {-width, height};
  }
}

RectFeature build(int type, const Layout& layout) {
  const auto [x, y, width, height, variant, distance] = layout;
  const FaceSize parts = partsOf(type);
  const auto part = [&](int column, int row) {
    return rectCode(layout.x + column * layout.unitWidth, layout.y + row * layout.unitHeight, layout.unitWidth,
                    layout.unitHeight);
  };
  const RectCode whole = rectCode(x, y, parts.width * width, parts.height * height);
  // Random variants run from 0 to 4, so 1 and 3 mean the last part or the right side, and 0, 2 and
  // 4 the first or the left.
  const int last = variant % 2;
  switch (type) {
    case kHalvesAcross:
    case kHalvesDown: return {whole, part(0, 0), {}};
    case kMiddleThirdAcross: return {whole, part(1, 0), {}};
    case kMiddleThirdDown: return {whole, part(0, 1), {}};
    case kChecker: return {whole, part(0, 0), part(1, 1)};
    case kEqualPair: return {whole, rectCode(x + pairShift(layout).x, y + pairShift(layout).y, width, height), {}};
    case kTransposedPair:
      // A is B turned on its side, height wide and width tall, so B starts on the row below A and
      // meets it at a corner.
      return {rectCode(x, y, height, width), rectCode(last ? x + height : x - width, y + width, width, height), {}};
    default: return {whole, part(last * (parts.width - 1), last * (parts.height - 1)), {}};
  }
}

Layout layoutOf(int type, const RectFeature& feature) {
  const auto [a, b, c] = feature;
  Layout layout{a.x, a.y, b.width, b.height, b.x > a.x || (type != kTransposedPair && b.y > a.y), b.x - a.x};
  if (type != kEqualPair) return layout;
  if (b.x == a.x) layout.distance = b.y - a.y;
  // Only a rebuild tells the variants apart: with A 5 rows high and B at (+6, +2), the distance is
  // 6, and kInColumn gives (0, 6), kInRow (6, 0) and kStaggered (6, 2), which matches.
  for (layout.variant = 0; layout.variant < kCornerLeft && build(type, layout).b != b;) ++layout.variant;
  return layout;
}

bool isUsable(int type, const RectFeature& feature) {
  const auto [a, b, c] = feature;
  // Touching is allowed: at a width of 4, B may start 4 columns away but not 3, unless it lies
  // clear of A vertically.
  const bool overlapping = std::abs(a.x - b.x) < a.width && std::abs(a.y - b.y) < a.height;
  return isWellFormed(type, feature) && !(type == kEqualPair && (overlapping || b.y < a.y));
}

Voter mirror(Voter voter) {
  const int type = voter.feature.type;
  auto& [a, b, c] = voter.feature.rectangles;
  const auto flip = [](RectCode& r) { r.x = static_cast<uint8_t>(kWindowSide - r.x - r.width); };
  flip(a);
  if (!hasOwnLut(type)) {
    flip(b);
    return voter;
  }
  // B and C keep their places in A, which turns the value around.
  voter.feature.rectangles = build(type, layoutOf(type, voter.feature.rectangles));
  // Negation turns the range around, so the new start is the old end with its sign changed, while
  // the scale stays. Normalised values from -1 to 3 become -3 to 1, and the first bin takes the
  // entry of the last.
  voter.binning.start = -roundTo(voter.binning.start + kValueUnit * kScaleTimesRange / voter.binning.scale);
  std::reverse(voter.lut.begin(), voter.lut.end());
  return voter;
}

template <int kType>
void valuesOfType(const uint32_t* origins, FeatureOffsets offsets, std::span<int32_t> values) {
  generate(values, [=](size_t i) { return rectFeatureValue<kType, kUpright>(origins + i, offsets); });
}

constexpr auto kValuesByType = []<int... kIndex>(std::integer_sequence<int, kIndex...>) {
  return std::array{valuesOfType<kIndex + 1>...};
}
(std::make_integer_sequence<int, kRectTypeCount>{});

// The integrals of the windows of one scale, each with a border of one element, interleaved sample by sample.
struct ScaleGroup {
  WindowScale scale;
  int count = 0;
  std::vector<uint32_t> integrals;

  // A window of side 24 has 25 integrals per row; the border adds one at either end, which makes
  // 27.
  int side() const { return scale.side + 3; }
};

class RectFamily : public Family {
 public:
  Feature randomFeature(int type, Random& random) const override {
    for (;;) {
      const auto length = [&] { return truncateTo(random.logUniform(1, 15)); };
      const RectFeature rectangles = build(type, {random.below(kWindowSide), random.below(kWindowSide), length(),
                                                  length(), random.below(kPairVariants), random.between(-12, 12)});
      if (isUsable(type, rectangles)) return {type, rectangles, {}};
    }
  }

  Feature neighbour(const Feature& feature, Random& random) const override {
    for (int attempt = 0; attempt < 100; ++attempt) {
      Layout layout = layoutOf(feature.type, feature.rectangles);
      for (int* parameter : {&layout.x, &layout.y, &layout.unitWidth, &layout.unitHeight, &layout.distance}) {
        if (random.chance(0.3)) *parameter += random.chance(0.5) ? 1 : -1;
      }
      const RectFeature varied = build(feature.type, layout);
      // Some steps do nothing, such as one of distance in a type that ignores it. C needs no test,
      // as A and B determine it.
      const bool changed = varied.a != feature.rectangles.a || varied.b != feature.rectangles.b;
      if (changed && isUsable(feature.type, varied)) return {feature.type, varied, {}};
    }
    return feature;
  }

  Table tableOf(uint32_t identifier, std::span<const Stage> stages, bool mirrored) const override {
    Table table;
    append(table, ModelTableHeader{identifier, static_cast<int32_t>(stages.size())});
    for (Stage stage : stages) {
      append(table, RectStageRecord{static_cast<int32_t>(stage.voters.size()), stage.typeCounts<kRectTypeCount>(),
                                    stage.threshold});
      for (Voter& voter : stage.voters) {
        if (mirrored) voter = mirror(voter);
        append(table, voter.feature.rectangles.a);
        append(table, voter.feature.rectangles.b);
        if (voter.feature.type == kChecker) append(table, voter.feature.rectangles.c);
        append(table, voter.binning);
      }
      // LUTs that turn around under mirroring come first, in both cascades; the others go to the
      // unmirrored one alone, as their values do not change.
      for (const Voter& voter : stage.voters) {
        if (hasOwnLut(voter.feature.type)) append(table, voter.lut);
      }
      for (const Voter& voter : stage.voters) {
        if (!mirrored && !hasOwnLut(voter.feature.type)) append(table, voter.lut);
      }
    }
    return table;
  }

  std::vector<Window> scanWindows() const override {
    std::vector<Window> windows;
    for (int k = 0; k < kScaleCount; ++k) {
      // place reads one integral beyond the window's last, at origin + side + 1, and sums ends at
      // index kRegionSide, so the origin must stay below kRegionSide - side.
      const int end = kRegionSide - windowScale(k, kScaleCount).side;
      for (int y = kScanMargin; y < end; ++y) {
        for (int x = kScanMargin; x < end; ++x) windows.push_back({{x, y}, k});
      }
    }
    return windows;
  }

  int randomScaleIndex(Random& random) const override { return random.below(kScaleCount); }

  SizeRange faceSizes(int /*stage*/) const override { return {1 / 1.1, 1.1}; }

  void useTable(Table table) override {
    table_ = std::move(table);
    cascade_.reset(loadRectCascade(kHeap, nullptr, table_, kScaleCount));
    if (!cascade_) throw std::logic_error("the library rejects the trained rectangle table");
    prepareRectCascade(*cascade_, images_.integrals());
    // The new cascade has no scale yet; keeping the old index would make useScale skip setting it.
    scaleIndex_ = -1;
  }

  void show(const Region& region) override {
    images_.show(region);
    integralWithSquares(*images_.views[0], *images_.sums, images_.squares);
  }

  int stagesPassed(const Window& window) override {
    useScale(window.scaleIndex);
    // Starts off zero, so that a zero afterwards comes from the test and tells a flat window from
    // one that failed a stage.
    int32_t score = 1;
    const int result = testRectWindow(*cascade_, window.origin, kUpright, window.scaleIndex, score);
    return result == kWindowPassed ? cascade_->stageCount : score == 0 ? -1 : -result;
  }

  std::vector<int32_t> layOut(std::span<const Sample> samples) override {
    std::vector<int32_t> invs;
    for (int k = 0; k < kScaleCount; ++k) {
      ScaleGroup& group = groups_[k];
      group.scale = windowScale(k, kScaleCount);
      group.count = static_cast<int>(
          std::count_if(samples.begin(), samples.end(), [k](const Sample& s) { return s.window.scaleIndex == k; }));
      group.integrals.resize(static_cast<size_t>(group.count) * group.side() * group.side());
      useScale(k);
      // invs.size() runs through the samples across the groups, which is right only while they are
      // sorted by scale: after 3 of scale 0, scale 1 starts at sample 3. useScale has to come
      // first, since place normalises with the cascade.
      for (int i = 0; i < group.count; ++i) invs.push_back(place(samples[invs.size()], group, i));
    }
    return invs;
  }

  void values(const Feature& feature, std::span<int32_t> ofEachSample) const override {
    for (const ScaleGroup& group : groups_) {
      const int row = group.side() * group.count;
      const PlacedFeature placed = placeRectFeature(feature.type, feature.rectangles, group.scale, kUpright);
      // The added row + count skips the border above and to the left, so the base is the window
      // origin of the group's first sample.
      kValuesByType[feature.type - 1](group.integrals.data() + row + group.count, placed.offsets(group.count, row),
                                      ofEachSample.first(group.count));
      ofEachSample = ofEachSample.subspan(group.count);
    }
  }

 private:
  void useScale(int scaleIndex) {
    if (std::exchange(scaleIndex_, scaleIndex) == scaleIndex) return;
    setRectCascadeScale(*cascade_, std::pow(kScaleStep, kScaleCount - 1 - scaleIndex));
  }

  int32_t place(const Sample& sample, ScaleGroup& group, int index) {
    show(sample.region);
    const FacePoint origin = sample.window.origin;
    uint32_t* out = group.integrals.data() + index;
    for (int y = 0; y < group.side(); ++y) {
      // Starts at the border, so the origin must be at least 1 both ways. The region's running
      // sums are kept as they are, because a rectangle's sum takes only differences.
      const uint32_t* row = images_.sums->view<uint32_t>().row(origin.y - 1 + y) + origin.x - 1;
      for (int x = 0; x < group.side(); ++x, out += group.count) *out = row[x];
    }
    return rectWindowInv(*cascade_, origin, sample.window.scaleIndex);
  }

  RegionImages images_;
  Table table_;
  Owned<RectCascade> cascade_;
  int scaleIndex_ = -1;
  std::array<ScaleGroup, kScaleCount> groups_;
};

}  // namespace

std::unique_ptr<Family> makeRectFamily() { return std::make_unique<RectFamily>(); }

}  // namespace zelvorin::train
