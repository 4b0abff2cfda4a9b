#include <functional>

#include "qel/pixel/arithmetic.h"
#include "qel/pixel/elementwise.h"

namespace zelvorin::qel {
namespace {

template <typename Operation>
void run(const Mat& src1, const Mat& src2, Mat& dst, Operation operation) {
  QEL_ASSERT(src1.type() == src2.type());
  QEL_ASSERT(src1.depth() == k32F && src1.sameSize(src2));
  dst.create(src1.size(), src1.type());
  combineFloats(src1, src2, dst, operation);
}

}  // namespace

void add32f(const Mat& src1, const Mat& src2, Mat& dst) { run(src1, src2, dst, std::plus<float>()); }

void subtract32f(const Mat& src1, const Mat& src2, Mat& dst) { run(src1, src2, dst, std::minus<float>()); }

void scale32f(const Mat& src, Mat& dst, double scale) {
  QEL_ASSERT(src.depth() == k32F || src.empty());
  dst.create(src.size(), makeType(k32F, src.channels()));
  transformElements<float, float>(src, dst, [factor = saturateToFloat(scale)](float value) { return factor * value; });
}

}  // namespace zelvorin::qel
