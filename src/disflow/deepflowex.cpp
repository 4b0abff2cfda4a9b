/*
 * Builds one pyramid from each image and has the base class refine the flow from level to level,
 * lending it one kept refiner for each level.
 */
#include "disflow/deepflowex.h"

#include "disflow/disflow_varref.h"

namespace zelvorin::denseflow {
namespace {

constexpr DeepFlowParameters kDefaults = {
    .scaleFactor = 0.5f, .sorIterations = 10, .maxLevels = 10, .interpolation = qel::INTER_AREA};

// The refinements always get these counts, whatever the engine's parameters say.
constexpr int kFixedPointIterations = 5;
constexpr int kSorIterations = 15;

}  // namespace

DeepFlowEx::DeepFlowEx() : RefinementPyramidEngine(kDefaults), refiners_(kDefaults.maxLevels) {
  for (auto& refiner : refiners_) refiner = createDisFlowVarRef();
}

void DeepFlowEx::calc(const Mat& I0, const Mat& I1, Mat& flowU, Mat& flowV, const Mat& mask) {
  QEL_ASSERT(I0.size() == I1.size());
  QEL_ASSERT(I0.type() == I1.type());
  QEL_ASSERT(I0.channels() == 1);
  buildScalePyramid(I0, pyrI0_);
  buildScalePyramid(I1, pyrI1_);

  parameters_ = kDefaults;
  // The two counts go into this copy only, so parameters_ itself stays at the defaults, for
  // example 10 SOR iterations where the refiners get 15.
  DeepFlowParameters refinement = parameters_;
  refinement.fixedPointIterations = kFixedPointIterations;
  refinement.sorIterations = kSorIterations;
  // There are kDefaults.maxLevels refiners, so the level must lie between 0 and 9.
  const auto keptRefiner = [&](int level) { return refiners_[level]; };
  refineCoarseToFine(pyrI0_, pyrI1_, refinement, keptRefiner, flowU, flowV, mask);
}

void DeepFlowEx::collectGarbage() {
  pyrI0_.clear();
  pyrI1_.clear();
  for (const auto& refiner : refiners_) refiner->collectGarbage();
}

SharedPtr<DenseFlowEngine> createDeepFlowEx() { return qel::makeShared<DeepFlowEx>(); }

}  // namespace zelvorin::denseflow
