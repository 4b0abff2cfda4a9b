// The dense-inverse-search engines. On each level of a pyramid of the k8U images they search for a grid of patches,
// densify the patches' flows and refine the result variationally. They ignore the mask and have no smoothness weight.
#pragma once

#include <algorithm>
#include <array>

#include "denseflow/refinement.h"
#include "disflow/patch_level.h"
#include "qel/alloc.h"

namespace zelvorin::denseflow {

// The coarse-to-fine driver of all three.
class PatchFlowEngine : public DenseFlowEngine {
 public:
  float getAlpha() const override { return 0; }
  void setAlpha(float) override {}
  void calc(const Mat& I0, const Mat& I1, Mat& flowU, Mat& flowV, const Mat& mask) override;
  void collectGarbage() override;
  bool acceptsSizes(Size first, Size second) const override;

  // The level that calc starts at for an image of this size; negative for one too small for any.
  int coarsestLevelFor(Size size) const;

 protected:
  // DenseFlowEngine says what they mean.
  struct Properties {
    bool useCallerBuffers = false;
    bool useInitialFlow = false;
    bool coarsestMeanFlow = false;
    float initialFlowU = 0;
    float initialFlowV = 0;
    float minFlowU = -1e10f;
    float minFlowV = -1e10f;
    float maxFlowU = 1e10f;
    float maxFlowV = 1e10f;
    int finestLevel = 0;
    int coarsestLevel = 10;
  };

  explicit PatchFlowEngine(const PatchFlowParameters& parameters);

  // Called first in each calc.
  virtual void adaptPropertiesTo(Size size) = 0;
  virtual SearchRules searchRulesFor(int level) const = 0;
  // What each flow component is multiplied by on its way to the next finer level.
  virtual Flow growthBetween(Size coarse, Size fine) const = 0;

  const PatchFlowParameters parameters_;
  Properties properties_;

 private:
  static constexpr int kMaxLevels = 10;

  void prepareBuffers(const Mat& I0, const Mat& I1, int coarsest);
  void prepareLevel(int index, const Mat& finerI0, const Mat& finerI1, Size size);
  void adoptStartFlow(const Mat& flowU, const Mat& flowV, Size fullSize);
  void solveLevel(int index, const Mat& mask);
  // Resizes a flow to `size` and multiplies it by `factor`. A horizontal engine leaves V alone.
  void resampleFlow(const Mat& fromU, const Mat& fromV, Mat& toU, Mat& toV, Size size, Flow factor) const;

  qel::Vector<PatchLevel> levels_;  // up to the coarsest; those below the finest are not used
  PatchGrid grid_;
  std::array<SharedPtr<VariationalRefinement>, kMaxLevels> levelRefiners_;
};

// The engine without properties. Its result does not depend on the number of threads, and it resamples a second image
// of another size.
class DisFlow final : public PatchFlowEngine {
 public:
  explicit DisFlow(const PatchFlowParameters& parameters = {}) : PatchFlowEngine(parameters) {}
  bool acceptsSizes(Size first, Size) const override { return PatchFlowEngine::acceptsSizes(first, first); }

 private:
  void adaptPropertiesTo(Size) override {}
  SearchRules searchRulesFor(int) const override { return {}; }
  Flow growthBetween(Size, Size) const override { return {1 / parameters_.levelScale, 1 / parameters_.levelScale}; }
};

// The engine with properties. A task searches its blocks as one, so the result varies a little with the number of
// threads that are free. While no flow is given, useInitialFlow and useCallerBuffers have no effect.
class DisFlowEx : public PatchFlowEngine {
 public:
  explicit DisFlowEx(const PatchFlowParameters& parameters = {}) : PatchFlowEngine(parameters) {}

  bool getUseCallerBuffers() const override { return properties_.useCallerBuffers; }
  void setUseCallerBuffers(bool on) override { properties_.useCallerBuffers = on; }
  bool getUseInitialFlow() const override { return properties_.useInitialFlow; }
  void setUseInitialFlow(bool on) override { properties_.useInitialFlow = on; }
  void setCoarsestMeanFlow(bool on) override { properties_.coarsestMeanFlow = on; }
  void setInitialFlowU(float flow) override { properties_.initialFlowU = flow; }
  void setInitialFlowV(float flow) override { properties_.initialFlowV = flow; }
  void setMinFlowU(float flow) override { properties_.minFlowU = flow; }
  void setMinFlowV(float flow) override { properties_.minFlowV = flow; }
  void setMaxFlowU(float flow) override { properties_.maxFlowU = flow; }
  void setMaxFlowV(float flow) override { properties_.maxFlowV = flow; }
  void setFinestLevel(int level) override { properties_.finestLevel = std::max(level, 0); }
  void setCoarsestLevel(int level) override { properties_.coarsestLevel = level; }

 private:
  void adaptPropertiesTo(Size size) override;
  SearchRules searchRulesFor(int level) const override;
  Flow growthBetween(Size coarse, Size fine) const override;
};

// DisFlowEx for a rectified stereo pair: it searches along rows only, with flat patches. flowV becomes zero, and the
// properties of V have no effect.
class DisDepthFlow final : public DisFlowEx {
 public:
  static constexpr PatchFlowParameters kDefaults = {
      .axes = FlowAxes::kHorizontal,
      .geometry = {.patchWidth = 8, .patchHeight = 3, .strideX = 3, .strideY = 2, .borderX = 16, .borderY = 6}};

  explicit DisDepthFlow(const PatchFlowParameters& parameters = kDefaults) : DisFlowEx(parameters) {}
};

SharedPtr<DenseFlowEngine> createDisFlow();
SharedPtr<DenseFlowEngine> createDisFlowEx();
SharedPtr<DenseFlowEngine> createDisDepthFlow();

}  // namespace zelvorin::denseflow
