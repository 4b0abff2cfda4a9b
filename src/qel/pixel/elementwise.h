// The loops of the element-wise kernels. dst already has its sources' shape, and may be one of them.
#pragma once

#include <algorithm>

#include "qel/kernel_support.h"
#include "runtime/wide_vectors.h"

namespace zelvorin::qel {

template <typename From, typename To, typename Operation>
void transformElements(const Mat& src, Mat& dst, Operation operation) {
  const Size runs = elementRuns(src, dst);
  withWideVectors([&] {
    for (int y = 0; y < runs.height; ++y) {
      std::transform(src.ptr<From>(y), src.ptr<From>(y) + runs.width, dst.ptr<To>(y), operation);
    }
  });
}

template <typename Operation>
void combineFloats(const Mat& src1, const Mat& src2, Mat& dst, Operation operation) {
  const Size runs = elementRuns(src1, src2, dst);
  withWideVectors([&] {
    for (int y = 0; y < runs.height; ++y) {
      const float* first = src1.ptr<float>(y);
      std::transform(first, first + runs.width, src2.ptr<float>(y), dst.ptr<float>(y), operation);
    }
  });
}

}  // namespace zelvorin::qel
