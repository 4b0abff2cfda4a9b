#pragma once

#include "disflow/red_black_solver.h"

namespace zelvorin::denseflow {

// The red-black refinement of both flow components, on the toolkit's threads. It holds about 120 bytes a pixel.
class DisFlowVarRef final : public VariationalRefinement {
 public:
  void calc(const Mat& I0, const Mat& I1, Mat& W_u, Mat& W_v, const Mat& mask) override {
    calcMask(I0, I1, W_u, W_v, mask);
  }
  void collectGarbage() override { solver_.releaseBuffers(); }

 private:
  void calcMask(const Mat& I0, const Mat& I1, Mat& W_u, Mat& W_v, const Mat& mask);

  RedBlackSolver solver_{FlowAxes::kBoth};
};

SharedPtr<VariationalRefinement> createDisFlowVarRef();

}  // namespace zelvorin::denseflow
