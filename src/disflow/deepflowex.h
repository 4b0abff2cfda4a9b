#pragma once

#include "denseflow/deepflow.h"

namespace zelvorin::denseflow {

// Red-black refinements on a pyramid of halves of the k8U images as they come. Every calc resets the weights, so
// setAlpha has no effect on the flow.
class DeepFlowEx final : public RefinementPyramidEngine {
 public:
  DeepFlowEx();
  void calc(const Mat& I0, const Mat& I1, Mat& flowU, Mat& flowV, const Mat& mask) override;
  void collectGarbage() override;

 private:
  Pyramid pyrI0_;
  Pyramid pyrI1_;
  qel::Vector<SharedPtr<VariationalRefinement>> refiners_;  // one for each level
};

SharedPtr<DenseFlowEngine> createDeepFlowEx();

}  // namespace zelvorin::denseflow
