#pragma once

#include "denseflow/refinement.h"

namespace zelvorin::denseflow {

// The refinement that ties each pixel to its four diagonal neighbours, so that rows of one parity are independent. It
// uses halved central differences, solves for both components of a pixel at once, and runs on the calling thread.
// An image of one row or column has no smoothness term.
class VariationalRefinement2 final : public VariationalRefinement {
 public:
  void calc(const Mat& I0, const Mat& I1, Mat& W_u0, Mat& W_v0, const Mat& mask) override;
  void collectGarbage() override;

 private:
  void prepareBuffers(const Mat& flowU, const Mat& flowV);
  void differentiate(const Mat& averaged);
  void dataTermStripe(Range rows);
  // Also writes the rows above and below, so no two stripes may run at once.
  void diagonalSmoothStripe(Range rows);
  void runDiagonalSor();
  void diagonalSorStripe(Range rows, int parity);
  // The pixels from (x, y) rightwards; both may lie in the border.
  SolverRun runAt(int x, int y);

  Size size_;
  DerivativeImages images_;
  // With a border of one element, which repeats the edge in the flows and stays zero in all else.
  SolverFields<Mat> fields_;
};

SharedPtr<VariationalRefinement> createVariationalRefinement2();

// Makes dst a copy of the k32F image src with a border of one element that repeats the edge.
void padBuffer32f(const Mat& src, Mat& dst);

}  // namespace zelvorin::denseflow
