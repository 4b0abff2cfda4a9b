/*
 * Drives the patch search from a coarse level of the image pyramid to the finest one wanted, then
 * resizes that level's flow to the full image. On each level the flow in pyrU and pyrV is both
 * input and output: it starts the search, is overwritten by densification and may then be refined.
 * The result, enlarged and multiplied, starts the next finer level. The levels, the patch grid and
 * the refiners are members that successive calls reuse, so one engine cannot run two calls at
 * once.
 */
#include "disflow/disflow.h"

#include <algorithm>
#include <cmath>

#include "disflow/disdepth_varref.h"
#include "disflow/disflow_varref.h"
#include "qel/filter/sobel.h"
#include "qel/geometry/border.h"
#include "qel/geometry/resize.h"
#include "qel/pixel/arithmetic.h"
#include "runtime/numeric.h"

namespace zelvorin::denseflow {
namespace {

constexpr int kRefineSweeps = 5;
// The coarsest level is about this many patches long.
constexpr double kCoarsestPatches = 4;

// What a flow is multiplied by when its image goes from one size to another.
Flow sizeRatio(Size to, Size from) {
  // A displacement is measured in pixels of its own image, so going from 320 to 640 columns
  // doubles u.
  return {static_cast<float>(to.width) / static_cast<float>(from.width),
          static_cast<float>(to.height) / static_cast<float>(from.height)};
}

}  // namespace

PatchFlowEngine::PatchFlowEngine(const PatchFlowParameters& parameters) : parameters_(parameters) {
  for (auto& refiner : levelRefiners_) refiner = parameters.hasV() ? createDisFlowVarRef() : createDisDepthVarRef();
}

// Takes the smallest of four limits. At a levelScale of 0.5, with patches of 8 by 3, an image of
// 640 by 480 has a reach of max(20, 40) = 40, whose log2 of 5.3 rounds to level 5. The 80 patches
// that fit across allow level 6, so the answer is 5 unless coarsestLevel is lower.
int PatchFlowEngine::coarsestLevelFor(Size size) const {
  const PatchGeometry& geometry = parameters_.geometry;
  const double reach = std::max(size.width / (kCoarsestPatches * geometry.patchWidth),
                                size.height / (kCoarsestPatches * geometry.patchHeight));
  const int patchesThatFit = std::min(size.width / geometry.patchWidth, size.height / geometry.patchHeight);
  // Rounded to float, ln 2 is a little too large, so an exact power of two gives one level less than log2 would.
  const float logScale = std::log(1 / parameters_.levelScale);
  return std::min({truncateTo(std::log(reach) / logScale + 0.5), truncateTo(std::log(patchesThatFit) / logScale),
                   properties_.coarsestLevel, kMaxLevels - 1});
}

// The second condition is the one that calc asserts, so a caller can ask before running into it.
bool PatchFlowEngine::acceptsSizes(Size first, Size second) const {
  return DenseFlowEngine::acceptsSizes(first, second) && coarsestLevelFor(first) >= properties_.finestLevel;
}

void PatchFlowEngine::calc(const Mat& I0, const Mat& I1, Mat& flowU, Mat& flowV, const Mat& mask) {
  const Size size = I0.size();
  const int coarsest = coarsestLevelFor(size), finest = properties_.finestLevel;
  QEL_ASSERT(coarsest >= finest);
  adaptPropertiesTo(size);
  // This must come before adoptStartFlow, which walks levels_ and takes its target sizes from the
  // new pyrI0 images.
  prepareBuffers(I0, I1, coarsest);
  adoptStartFlow(flowU, flowV, size);

  for (int index = coarsest; index >= finest; --index) {
    PatchLevel& level = levels_[index];
    solveLevel(index, mask);
    // The next level then starts from a uniform flow. If the coarsest level is also the finest,
    // the mean is the result.
    if (index == coarsest && properties_.coarsestMeanFlow) {
      fillMean32f(level.pyrU);
      fillMean32f(level.pyrV);
    }
    // Leaving here keeps index - 1 from going below the finest level, or below zero when that is
    // level 0.
    if (index == finest) break;
    PatchLevel& finer = levels_[index - 1];
    resampleFlow(level.pyrU, level.pyrV, finer.pyrU, finer.pyrV, finer.pyrI0.size(),
                 growthBetween(level.pyrI0.size(), finer.pyrI0.size()));
  }

  const PatchLevel& result = levels_[finest];
  resampleFlow(result.pyrU, result.pyrV, flowU, flowV, size, sizeRatio(size, result.pyrI0.size()));
  if (!parameters_.hasV()) createZeroedMat(flowV, size.height, size.width, qel::k32F);
}

// Shrinks straight to the finest level, then makes each coarser level from the one before. With a
// scale of 0.5 and a finest level of 2 the divisor is 4, so 642 columns become 160, then 80.
void PatchFlowEngine::prepareBuffers(const Mat& I0, const Mat& I1, int coarsest) {
  const int finest = properties_.finestLevel;
  const float scale = parameters_.levelScale;
  float divisor = 1;
  for (int index = 0; index < finest; ++index) divisor /= scale;
  Size size = {truncateTo(static_cast<float>(I0.cols) / divisor), truncateTo(static_cast<float>(I0.rows) / divisor)};

  levels_.resize(coarsest + 1);
  // The one grid serves the solved levels in turn, so it is allocated for the largest of them.
  grid_.allocate(parameters_, size);
  // Even at full size the images are copied: the patch kernels want the pixels packed like their derivatives.
  prepareLevel(finest, I0, I1, size);
  for (int index = finest + 1; index <= coarsest; ++index) {
    size = {truncateTo(scale * static_cast<float>(size.width)), truncateTo(scale * static_cast<float>(size.height))};
    prepareLevel(index, levels_[index - 1].pyrI0, levels_[index - 1].pyrI1, size);
  }
}

void PatchFlowEngine::prepareLevel(int index, const Mat& finerI0, const Mat& finerI1, Size size) {
  PatchLevel& level = levels_[index];
  const PatchGeometry& geometry = parameters_.geometry;
  qel::resize(finerI0, level.pyrI0, size, 0, 0, parameters_.pyramidInterpolation);
  qel::resize(finerI1, level.pyrI1, size, 0, 0, parameters_.pyramidInterpolation);
  // The search may move a patch partly out of the second image, and this border gives it pixels to
  // read there.
  qel::copyMakeBorder(level.pyrI1, level.pyrI1Ext, geometry.borderY, geometry.borderY, geometry.borderX,
                      geometry.borderX, qel::BorderType::kReplicate);
  // Only the first image needs derivatives: the descent uses those of the unmoved patch at every
  // step.
  qel::spatialGradient3x3(level.pyrI0, level.pyrI0x, level.pyrI0y, qel::BorderType::kReflect101);
  level.pyrU.create(size, qel::k32F);
  // For a horizontal engine pyrV stays without data, which the search and the densification test
  // for.
  if (parameters_.hasV()) level.pyrV.create(size, qel::k32F);

  VariationalRefinement& refiner = *levelRefiners_[index];
  refiner.setAlpha(parameters_.refineAlpha);
  refiner.setDelta(parameters_.refineDelta);
  refiner.setGamma(parameters_.refineGamma);
  refiner.setSorIterations(kRefineSweeps);
  refiner.setFixedPointIterations(parameters_.refineIterations);
}

void PatchFlowEngine::adoptStartFlow(const Mat& flowU, const Mat& flowV, Size fullSize) {
  // A horizontal engine needs only flowU to count the flow as given.
  const bool flowGiven = !flowU.empty() && (!parameters_.hasV() || !flowV.empty());
  const auto shrinkGivenFlow = [&](Mat& toU, Mat& toV, Size size) {
    resampleFlow(flowU, flowV, toU, toV, size, sizeRatio(size, fullSize));
  };

  for (int index = properties_.finestLevel; index < std::ssize(levels_); ++index) {
    PatchLevel& level = levels_[index];
    if (flowGiven && properties_.useCallerBuffers) {
      shrinkGivenFlow(level.pyrCallerU, level.pyrCallerV, level.pyrI0.size());
    } else {
      // Levels outlive a call, and the search tries the caller's flow wherever pyrCallerU is not
      // empty. Without the release it could try one from an earlier call.
      level.pyrCallerU.release();
      level.pyrCallerV.release();
    }
  }

  // prepareBuffers left exactly coarsest + 1 levels, so the last is where calc starts. The finer
  // ones get their start from the level above.
  PatchLevel& coarsest = levels_.back();
  const Size size = coarsest.pyrI0.size();
  if (flowGiven && properties_.useInitialFlow) {
    shrinkGivenFlow(coarsest.pyrU, coarsest.pyrV, size);
  } else {
    // The initial flow is set in full-size pixels: 8 on an image 640 wide is 0.5 on a level 40
    // wide.
    const auto shrunk = [](float flow, int side, int fullSide) {
      return flow * static_cast<float>(side) / static_cast<float>(fullSide);
    };
    fill32f(coarsest.pyrU, shrunk(properties_.initialFlowU, size.width, fullSize.width));
    fill32f(coarsest.pyrV, shrunk(properties_.initialFlowV, size.height, fullSize.height));
  }
}

// The order is fixed: the search needs the patch sums, densification needs the patch flows that
// the search leaves in grid_, and the refinement improves the dense flow in place.
void PatchFlowEngine::solveLevel(int index, const Mat& mask) {
  PatchLevel& level = levels_[index];
  computePatchSums(parameters_, level, grid_);
  runInverseSearch(parameters_, searchRulesFor(index), level, grid_);
  runDensification(parameters_, grid_, level);
  if (parameters_.refineIterations >= 1) {
    levelRefiners_[index]->calc(level.pyrI0, level.pyrI1, level.pyrU, level.pyrV, mask);
  }
}

void PatchFlowEngine::resampleFlow(const Mat& fromU, const Mat& fromV, Mat& toU, Mat& toV, Size size,
                                   Flow factor) const {
  const auto resample = [size](const Mat& from, Mat& to, float scale) {
    qel::resize(from, to, size, 0, 0, qel::INTER_LINEAR);
    if (scale != 1) qel::scale32f(to, to, scale);
  };
  resample(fromU, toU, factor.u);
  if (parameters_.hasV()) resample(fromV, toV, factor.v);
}

// The refiners give up their buffers but stay in place, because only the constructor creates them.
// The next calc sets up the levels and the grid again.
void PatchFlowEngine::collectGarbage() {
  levels_.clear();
  grid_ = {};
  for (const auto& refiner : levelRefiners_) refiner->collectGarbage();
}

void DisFlowEx::adaptPropertiesTo(Size size) {
  const auto width = static_cast<float>(size.width), height = static_cast<float>(size.height);
  properties_.coarsestLevel = coarsestLevelFor(size);
  // std::fmax and std::fmin return the other operand when one is NaN, so a NaN bound turns into
  // the image's side. For a width of 640 the default bounds become -640 and 640.
  properties_.minFlowU = std::fmax(properties_.minFlowU, -width);
  properties_.maxFlowU = std::fmin(properties_.maxFlowU, width);
  properties_.minFlowV = std::fmax(properties_.minFlowV, -height);
  properties_.maxFlowV = std::fmin(properties_.maxFlowV, height);
}

SearchRules DisFlowEx::searchRulesFor(int level) const {
  // Bounds are given in full-size pixels. With a levelScale of 0.5 a maximum of 64 becomes 8 on
  // level 3.
  const double scale = std::pow(double{parameters_.levelScale}, level);
  const FlowBounds boundsU = {properties_.minFlowU * scale, properties_.maxFlowU * scale};
  const FlowBounds boundsV = {properties_.minFlowV * scale, properties_.maxFlowV * scale};
  return {BlockSearch::kMergedByTask, boundsU, parameters_.hasV() ? boundsV : FlowBounds{}};
}

// Uses the true sizes, since truncation makes them differ from the nominal scale: from 80 to 161
// columns the factor is 2.0125, not 2.
Flow DisFlowEx::growthBetween(Size coarse, Size fine) const { return sizeRatio(fine, coarse); }

SharedPtr<DenseFlowEngine> createDisFlow() { return qel::makeShared<DisFlow>(); }
SharedPtr<DenseFlowEngine> createDisFlowEx() { return qel::makeShared<DisFlowEx>(); }
SharedPtr<DenseFlowEngine> createDisDepthFlow() { return qel::makeShared<DisDepthFlow>(); }

}  // namespace zelvorin::denseflow
