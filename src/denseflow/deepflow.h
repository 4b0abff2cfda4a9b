#pragma once

#include "denseflow/refinement.h"
#include "qel/alloc.h"
#include "qel/geometry/interpolation.h"

namespace zelvorin::denseflow {

struct DeepFlowParameters {
  float sigma = 0.6f;         // of the 3 x 3 pre-smoothing
  int minSize = 25;           // both sides of a pyramid level exceed this
  float scaleFactor = 0.85f;  // from one level to the next coarser one
  int fixedPointIterations = 5;
  int sorIterations = 15;
  float alpha = 1;     // weight of smoothness
  float delta = 0.5f;  // weight of brightness constancy
  float gamma = 5;     // weight of gradient constancy
  float omega = 1.9f;  // SOR relaxation
  int maxLevels = 200;
  qel::Interpolation interpolation = qel::INTER_LINEAR;
};

// What DeepFlow and DeepFlowEx share: from zero flow on the coarsest level, one refinement on each level.
class RefinementPyramidEngine : public DenseFlowEngine {
 public:
  float getAlpha() const override { return parameters_.alpha; }
  void setAlpha(float alpha) override { parameters_.alpha = alpha; }

 protected:
  using Pyramid = qel::Vector<Mat>;
  using RefinerSource = FunctionRef<SharedPtr<VariationalRefinement>(int level)>;

  explicit RefinementPyramidEngine(const DeepFlowParameters& parameters) : parameters_(parameters) {}

  // Gives `pyramid` exactly the levels built. Level 0 shares the image.
  void buildScalePyramid(const Mat& image, Pyramid& pyramid) const;
  static void refineCoarseToFine(const Pyramid& pyrI0, const Pyramid& pyrI1, const DeepFlowParameters& parameters,
                                 RefinerSource refinerFor, Mat& flowU, Mat& flowV, const Mat& mask);

  DeepFlowParameters parameters_;
};

// Diagonal-grid refinements on a finely graded pyramid of smoothed float images: slow and accurate. It keeps no
// buffers between calls.
class DeepFlow final : public RefinementPyramidEngine {
 public:
  DeepFlow() : RefinementPyramidEngine({}) {}
  void calc(const Mat& I0, const Mat& I1, Mat& flowU, Mat& flowV, const Mat& mask) override;
  void collectGarbage() override {}
};

SharedPtr<DenseFlowEngine> createDeepFlow();

}  // namespace zelvorin::denseflow
