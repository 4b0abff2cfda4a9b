/*
 * Checks the images and the horizontal flow, then has the red-black solver refine W_u.
 */
#include "disflow/disdepth_varref.h"

namespace zelvorin::denseflow {

void DisDepthVarRef::calc(const Mat& I0, const Mat& I1, Mat& W_u, Mat&, const Mat&) {
  assertImagePair(I0, I1, QEL_HERE);
  QEL_ASSERT(!W_u.empty() && W_u.depth() == 5 && W_u.channels() == 1);
  QEL_ASSERT(I0.sameSize(W_u));
  // The solver's signature wants a V; this empty one keeps the caller's out of it.
  Mat noVerticalFlow;
  solver_.refine(parameters_, I0, I1, W_u, noVerticalFlow);
}

SharedPtr<VariationalRefinement> createDisDepthVarRef() { return qel::makeShared<DisDepthVarRef>(); }

}  // namespace zelvorin::denseflow
