#include "qel/geometry/border.h"

#include "qel/error.h"

namespace zelvorin::qel {
namespace {

int64_t floorModulo(int64_t value, int64_t period) { return (value % period + period) % period; }

}  // namespace

int borderInterpolate_(int p, int len, BorderType borderType) {
  if (borderType != BorderType::kWrap && borderType != BorderType::kReflect && borderType != BorderType::kReflect101) {
    QEL_ERROR(kBadArgument, "Unknown/unsupported border type");
  }
  QEL_ASSERT(len > 0);
  if (len == 1) return 0;
  if (borderType == BorderType::kWrap) return static_cast<int>(floorModulo(p, len));

  // One period is the axis and its mirror image, which has the two edge samples only under kReflect.
  const int repeatedEdge = borderType == BorderType::kReflect ? 1 : 0;
  const int64_t period = 2 * (int64_t{len} - 1 + repeatedEdge);
  const int64_t phase = floorModulo(p, period);
  return static_cast<int>(phase < len ? phase : period - repeatedEdge - phase);
}

}  // namespace zelvorin::qel
