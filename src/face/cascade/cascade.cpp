#include "face/cascade/cascade.h"

#include <cmath>

namespace zelvorin::face {
namespace {

// The side of the window without its border of one scaled pixel.
int innerSide(int windowSide, double scale) { return truncateTo(std::fma(windowSide - 2, scale, 0.5)); }

WindowCorners cornersIn(const FaceMat& integral, const ImageRect& inner, int elementBytes) {
  if (integral.data == nullptr) return {};
  const auto at = [&](int x, int y) {
    return integral.data + ptrdiff_t{y} * integral.step + ptrdiff_t{x} * elementBytes;
  };
  return {at(inner.left, inner.top), at(inner.right, inner.top), at(inner.left, inner.bottom),
          at(inner.right, inner.bottom)};
}

}  // namespace

bool Cascade::readHeader(TableReader& reader, int scales) {
  const auto header = reader.read<ModelTableHeader>();
  if (!reader.ok() || header.windowWidth != kWindowSide || header.windowHeight != kWindowSide) return false;
  if (scales < 1 || scales > kMaxScaleCount || failed(areas.allocate(scales))) return false;
  stageCount = std::max(header.stageCount, 0);
  scaleCount = scales;
  windowWidth = header.windowWidth;
  windowHeight = header.windowHeight;
  double scale = 1.0;
  for (int k = scales - 1; k >= 0; --k, scale *= kScaleStep) {
    areas[k] = static_cast<uint32_t>(innerSide(windowWidth, scale) * innerSide(windowHeight, scale));
  }
  return true;
}

void Cascade::bind(const IntegralImages& images) {
  sums = matrixOf(images.sums);
  squares = matrixOf(images.squares);
  sums16 = matrixOf(images.sums16);
}

void Cascade::setCorners(double scale, int sumElementBytes) {
  if (!(scale > 0)) return;
  const int border = truncateTo(scale + 0.5);
  const ImageRect inner{border, border, border + innerSide(windowWidth, scale),
                        border + innerSide(windowHeight, scale)};
  sumCorners = cornersIn(sums, inner, sumElementBytes);
  squareCorners = cornersIn(squares, inner, squares.type() == kMatS64 ? 8 : 4);
  sum16Corners = cornersIn(sums16, inner, 2);
}

}  // namespace zelvorin::face
