/*
 * Checks that the images and both flow components agree in size, then has the red-black solver
 * refine the two components together.
 */
#include "disflow/disflow_varref.h"

namespace zelvorin::denseflow {

void DisFlowVarRef::calcMask(const Mat& I0, const Mat& I1, Mat& W_u, Mat& W_v, const Mat&) {
  assertImagePair(I0, I1, QEL_HERE);
  QEL_ASSERT(!W_u.empty() && W_u.depth() == 5 && W_u.channels() == 1);
  QEL_ASSERT(!W_v.empty() && W_v.depth() == 5 && W_v.channels() == 1);
  QEL_ASSERT(I0.sameSize(W_u));
  // With the line above, this ties V to the image size too.
  QEL_ASSERT(W_u.sameSize(W_v));
  solver_.refine(parameters_, I0, I1, W_u, W_v);
}

SharedPtr<VariationalRefinement> createDisFlowVarRef() { return qel::makeShared<DisFlowVarRef>(); }

}  // namespace zelvorin::denseflow
