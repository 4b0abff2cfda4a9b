#pragma once

#include "qel/mat.h"
#include "runtime/numeric.h"

namespace zelvorin::qel {

// What lies outside an image whose row is abcdefgh.
enum class BorderType : int {
  kReplicate = 0,    // aaaa abcdefgh hhhh
  kConstant = 1,     // a fixed value; remap only
  kReflect = 2,      // dcba abcdefgh hgfe
  kWrap = 3,         // efgh abcdefgh abcd
  kReflect101 = 4,   // edcb abcdefgh gfed
  kTransparent = 5,  // the destination keeps its pixel; remap only
};

// The coordinate in [0, len) that stands for `p`. Serves the two reflections and wrap; any other type is fatal.
int borderInterpolate_(int p, int len, BorderType borderType);

// The same with replicate served too. The type is not looked at while `p` lies inside.
inline int borderIndex(int p, int len, BorderType borderType) {
  if (p >= 0 && p < len) return p;
  return borderType == BorderType::kReplicate ? clampIndex(p, len) : borderInterpolate_(p, len, borderType);
}

// Makes dst the source with margins around it. dst may be src, and src may be the view of dst's interior.
void copyMakeBorder(const Mat& src, Mat& dst, int top, int bottom, int left, int right, BorderType borderType);

}  // namespace zelvorin::qel
