#include "qel/pixel/arithmetic.h"
#include "qel/pixel/elementwise.h"

namespace zelvorin::qel {

void addWeighted_(const Mat& src1, const Mat& src2, Mat& dst, double alpha, double beta, double gamma) {
  QEL_ASSERT(src1.type() == src2.type());
  QEL_ASSERT(src1.depth() == k32F && src1.sameSize(src2));
  dst.create(src1.size(), src1.type());
  combineFloats(src1, src2, dst,
                [=](float first, float second) { return saturateToFloat(first * alpha + second * beta + gamma); });
}

}  // namespace zelvorin::qel
