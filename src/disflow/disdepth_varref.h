#pragma once

#include "disflow/red_black_solver.h"

namespace zelvorin::denseflow {

// The red-black refinement of a horizontal flow. W_v is neither read nor written.
class DisDepthVarRef final : public VariationalRefinement {
 public:
  void calc(const Mat& I0, const Mat& I1, Mat& W_u, Mat& W_v, const Mat& mask) override;
  void collectGarbage() override { solver_.releaseBuffers(); }

 private:
  RedBlackSolver solver_{FlowAxes::kHorizontal};
};

SharedPtr<VariationalRefinement> createDisDepthVarRef();

}  // namespace zelvorin::denseflow
