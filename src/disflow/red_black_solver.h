#pragma once

#include "denseflow/refinement.h"
#include "disflow/red_black.h"

namespace zelvorin::denseflow {

// The DerivativeImages as checkerboards.
struct RedBlackDerivatives {
  RedBlackPair IxRB, IyRB, IzRB, IxxRB, IxyRB, IyyRB, IxzRB, IyzRB;

  void create(int rows, int cols);
  // The pixels of one colour in row y.
  DerivativeRun runAt(Colour colour, int y) const;
};

// The work of DisFlowVarRef and DisDepthVarRef. Smoothness ties each pixel to its four edge neighbours. A pass over one
// colour writes no element from two rows, so its row stripes run in parallel and their number changes nothing.
//
// The central differences are not halved, so one call recovers only about half of the remaining error.
class RedBlackSolver {
 public:
  explicit RedBlackSolver(FlowAxes axes) : axes_(axes) {}

  // flowV is empty for a horizontal solver.
  void refine(const RefinementParameters& parameters, const Mat& I0, const Mat& I1, Mat& flowU, Mat& flowV);
  void releaseBuffers() { *this = RedBlackSolver(axes_); }

 private:
  using StripePass = void (RedBlackSolver::*)(Colour colour, Range rows);

  bool hasV() const { return axes_ == FlowAxes::kBoth; }
  void prepareBuffers(Size size);
  void differentiate(const Mat& averaged);

  void runRedThenBlack(StripePass pass, int rows);
  void runDataTerm() { runRedThenBlack(&RedBlackSolver::dataTermStripe, rows_); }
  void runSmoothRows() { runRedThenBlack(&RedBlackSolver::smoothRowStripe, rows_); }
  void runSmoothColumns() { runRedThenBlack(&RedBlackSolver::smoothColumnStripe, rows_ - 1); }
  void runSor() { runRedThenBlack(&RedBlackSolver::sorStripe, rows_); }

  void dataTermStripe(Colour colour, Range rows);
  void smoothRowStripe(Colour colour, Range rows);
  void smoothColumnStripe(Colour colour, Range rows);
  void sorStripe(Colour colour, Range rows);

  // The pixels of one colour in row y, from number `first` on.
  SolverRun runAt(Colour colour, int y, int first = 0);
  int countAt(Colour colour, int y) const { return fields_.A11.count(colour, y); }

  FlowAxes axes_;
  RefinementParameters parameters_;
  int rows_ = 0;
  DerivativeImages images_;
  RedBlackDerivatives split_;
  // The borders of the weights and the increments stay zero, so that a neighbour outside the image pulls at nothing.
  SolverFields<RedBlackPair> fields_;
};

}  // namespace zelvorin::denseflow
