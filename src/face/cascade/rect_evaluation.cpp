/*
 * Normalises windows and scores them with rectangle cascades. One summing routine serves two
 * forms: 32-bit sums with ready-made offsets, at any scale, and 16-bit sums with packed codes, at
 * scale 1 and with rows of 256 or 512. Orientation and row length are template arguments, and the
 * test functions pick the right instance from a table. The multi-scale test normalises its own
 * window, whereas the 16-bit tests expect candidates that already carry their inverse deviation.
 */
#include "face/cascade/rect_evaluation.h"

#include <array>
#include <utility>

namespace zelvorin::face {
namespace {

// The 18 x 18 inner window at scale 1.
constexpr uint32_t kUnscaledArea = 324;

// Hand out the offsets of one feature after another.
struct OffsetCodeReader {
  // The next unread code; each call moves it past one feature.
  const int32_t* codes;

  template <int kType>
  FeatureOffsets next() {
    // The step depends on the type, so a call with the wrong type would misread every later
    // feature of the stage.
    const int32_t* at = std::exchange(codes, codes + offsetCodeCount(kType));
    if constexpr (offsetCodeCount(kType) == 3) return {at[0], at[1], at[2]};
    if constexpr (offsetCodeCount(kType) == 4) return {at[0], at[1], at[2], at[3]};
    return {at[0], at[1], at[2], at[3], at[4], at[5]};
  }
};

// Works out the offsets while scoring instead of storing them. The row length is a compile-time
// constant, and one packed run serves both lengths.
template <int kRowLength>
struct PackedCodeReader {
  const uint32_t* codes;

  template <int kType>
  FeatureOffsets next() {
    // One word per feature whatever its type, unlike the offset codes, so the step is always 1.
    return PlacedFeature::unpack(*codes++).offsets(1, kRowLength);
  }
};

// Sum is the width of the integral, and the reader supplies offsets in elements of it. The
// features are visited in the order in which the loader stored them, which keeps parameters, codes
// and lookup tables aligned.
template <int kOrientation, typename Reader, typename Sum>
[[gnu::flatten]] int32_t sumVotes(const RectStage& stage, Reader reader, int32_t inv, const Sum* origin) {
  const FeatureParams* params = stage.params;
  const uint8_t* ownLut = stage.ownLuts;
  const uint8_t* sharedLut = stage.sharedLuts;
  uint32_t sum = 0;
  const auto addType = [&]<int kType>(std::integral_constant<int, kType>) {
    // A reference, so the step taken in the loop is kept for the next type of the same group. With
    // a copy, every type would start again at the group's first table. The parameters are not
    // split this way and run on through all types.
    const uint8_t*& lut = hasOwnLut(kType) ? ownLut : sharedLut;
    for (int left = stage.count(kType); left > 0; --left, lut += kLutBytes) {
      const int32_t value = rectFeatureValue<kType, kOrientation>(origin, reader.template next<kType>());
      sum += featureVote(value, inv, *params++, lut);
    }
  };
  // Calls addType for types 1 to 11. A fold over the comma operator runs from left to right, and
  // the readers rely on that order.
  [&]<int... kIndex>(std::integer_sequence<int, kIndex...>) {
    (addType(std::integral_constant<int, kIndex + 1>{}), ...);
  }
  (std::make_integer_sequence<int, kRectTypeCount>{});
  return static_cast<int32_t>(sum);
}

// Takes two positions because the squared integral can have another row length than the 16-bit
// sums.
int32_t invOfUnscaled(const RectCascade& cascade, int32_t position, ptrdiff_t squareIndex) {
  const uint16_t sum = cascade.sum16Corners.sumAt<uint16_t>(position);
  return inverseDeviation(static_cast<uint64_t>(cascade.spread(kUnscaledArea, sum, squareIndex)));
}

using PackedEvaluator = int32_t (*)(const RectStage&, const uint32_t*, int32_t, const uint16_t*);

// Not const on the cascade, since the first request for an orientation places its run.
int testPacked(RectCascade& cascade, Candidate candidate, int orientation, int32_t& score, int firstStage,
               const std::array<PackedEvaluator, kOrientationCount>& evaluators) {
  const uint32_t* codes = packedCodeRun(cascade, orientation);
  const uint16_t* origin = reinterpret_cast<const uint16_t*>(cascade.sums16.data) + candidate.position;
  const StageRun run = runStages(cascade, firstStage, [&](const RectStage& stage) {
    // A stage finds its codes by its absolute first feature, so starting at a later stage needs no
    // adjustment.
    return evaluators[orientation - 1](stage, codes + stage.firstFeature, candidate.inv, origin);
  });
  // Divides by all the stages even when the test starts at a later one.
  score = run.score(cascade.stageCount);
  return run.result;
}

}  // namespace

template <int kOrientation>
int32_t evalRectStage(const RectStage& stage, const int32_t* codes, int32_t inv, const uint32_t* origin) {
  return sumVotes<kOrientation>(stage, OffsetCodeReader{codes}, inv, origin);
}

template <int kRowLength, int kOrientation>
int32_t evalRectStageU16(const RectStage& stage, const uint32_t* packedCodes, int32_t inv, const uint16_t* origin) {
  return sumVotes<kOrientation>(stage, PackedCodeReader<kRowLength>{packedCodes}, inv, origin);
}

// The templates are defined in this source file, so other files can link only to the instances
// listed here. Another row length needs its own four lines.
template int32_t evalRectStage<1>(const RectStage&, const int32_t*, int32_t, const uint32_t*);
template int32_t evalRectStage<2>(const RectStage&, const int32_t*, int32_t, const uint32_t*);
template int32_t evalRectStage<3>(const RectStage&, const int32_t*, int32_t, const uint32_t*);
template int32_t evalRectStage<4>(const RectStage&, const int32_t*, int32_t, const uint32_t*);
template int32_t evalRectStageU16<256, 1>(const RectStage&, const uint32_t*, int32_t, const uint16_t*);
template int32_t evalRectStageU16<256, 2>(const RectStage&, const uint32_t*, int32_t, const uint16_t*);
template int32_t evalRectStageU16<256, 3>(const RectStage&, const uint32_t*, int32_t, const uint16_t*);
template int32_t evalRectStageU16<256, 4>(const RectStage&, const uint32_t*, int32_t, const uint16_t*);
template int32_t evalRectStageU16<512, 1>(const RectStage&, const uint32_t*, int32_t, const uint16_t*);
template int32_t evalRectStageU16<512, 2>(const RectStage&, const uint32_t*, int32_t, const uint16_t*);
template int32_t evalRectStageU16<512, 3>(const RectStage&, const uint32_t*, int32_t, const uint16_t*);
template int32_t evalRectStageU16<512, 4>(const RectStage&, const uint32_t*, int32_t, const uint16_t*);

// Gives -1 for a flat window, which has no deviation to divide by; testRectWindow tells it by the
// sign.
int32_t rectWindowInv(const RectCascade& cascade, FacePoint origin, int scaleIndex) {
  const auto sum = static_cast<int32_t>(cascade.sumCorners.sumAt<uint32_t>(origin.y * cascade.sums.cols + origin.x));
  const int64_t spread = cascade.spread(cascade.areas[scaleIndex], sum, origin.y * cascade.squares.cols + origin.x);
  return spread < 1 ? -1 : inverseDeviation(static_cast<uint64_t>(spread));
}

int testRectWindow(RectCascade& cascade, FacePoint origin, int orientation, int scaleIndex, int32_t& score) {
  // In the order of the orientations, which start at 1.
  static constexpr std::array kEvaluators = {evalRectStageO1, evalRectStageO2, evalRectStageO3, evalRectStageO4};
  const int32_t inv = rectWindowInv(cascade, origin, scaleIndex);
  if (inv < 0) {
    // A flat window ends like one that fails at stage 0, but with its score set.
    score = 0;
    return 0;
  }
  // Comes after the flat test, so a flat window does not cause a run to be placed.
  const int32_t* codes = offsetCodeRun(cascade, orientation, scaleIndex);
  const auto* window = reinterpret_cast<const uint32_t*>(cascade.sums.data) + origin.y * cascade.sums.cols + origin.x;
  const StageRun run = runStages(cascade, 0, [&](const RectStage& stage) {
    // Here the stage's start counts codes, not features, because a feature takes 3, 4 or 6 of
    // them.
    return kEvaluators[orientation - 1](stage, codes + stage.firstCode, inv, window);
  });
  // When a stage fails, the caller's score keeps its old value.
  if (run.result == kWindowPassed) score = run.score(cascade.stageCount);
  return run.result;
}

// For sums with rows of 256, whose positions are converted for the squares.
void candidateInvStdDev(const RectCascade& cascade, std::span<Candidate> candidates) {
  for (auto& [position, inv] : candidates) inv = invOfUnscaled(cascade, position, cascade.squareIndexOf256(position));
}

// For sums and squares with equal rows, where one position serves both.
void candidateInvStdDevSameStride(const RectCascade& cascade, std::span<Candidate> candidates) {
  for (auto& [position, inv] : candidates) inv = invOfUnscaled(cascade, position, position);
}

// The scale index has no effect, as packed codes exist for scale 1 alone.
int testRectWindowU16W256(RectCascade& cascade, Candidate candidate, int /*scaleIndex*/, int orientation,
                          int32_t& score, int firstStage) {
  return testPacked(cascade, candidate, orientation, score, firstStage,
                    {evalRectStageU16W256O1, evalRectStageU16W256O2, evalRectStageU16W256O3, evalRectStageU16W256O4});
}

// Positions must count in rows of 512 here, since they are added to the origin unconverted: x = 5,
// y = 10 is 5125.
int testRectWindowU16W512(RectCascade& cascade, Candidate candidate, int /*scaleIndex*/, int orientation,
                          int32_t& score, int firstStage) {
  return testPacked(cascade, candidate, orientation, score, firstStage,
                    {evalRectStageU16W512O1, evalRectStageU16W512O2, evalRectStageU16W512O3, evalRectStageU16W512O4});
}

}  // namespace zelvorin::face
