#include "fusion/stages/valid_rect.h"

#include <algorithm>

#include "fusion/scale_rect.h"
#include "runtime/bands.h"
#include "runtime/numeric.h"

namespace zelvorin::fusion {
namespace {

constexpr int kLatticeStep = 3;
constexpr int kBorder = 4;

constexpr int latticeCount(int length) { return 2 * (length / (2 * kLatticeStep)); }

ImageRect shrinkByLatticeRows(const FusionEngine& engine, RowRange latticeRows) {
  const int width = engine.workWidth;
  const int height = engine.workHeight;
  const int columns = latticeCount(width);
  ImageRect rect = engine.validRect;

  for (int y = kLatticeStep * latticeRows.begin; y < kLatticeStep * latticeRows.end; y += kLatticeStep) {
    const float* flowX = engine.flowMapX.row(y);
    const float* flowY = engine.flowMapY.row(y);
    for (int column = 0; column < columns; ++column) {
      // The samples spread over the whole width, but count as lying on the lattice, which may end short of it.
      const int sample = column * width / columns;
      const int x = column * kLatticeStep;
      const int targetX = truncateTo(flowX[sample] + static_cast<float>(x));
      const int targetY = truncateTo(flowY[sample] + static_cast<float>(y));
      if (targetX < kBorder) rect.left = std::max(rect.left, x);
      if (targetY < kBorder) rect.top = std::max(rect.top, y);
      if (targetX >= width - kBorder) rect.right = std::min(rect.right, x);
      if (targetY >= height - kBorder) rect.bottom = std::min(rect.bottom, y);
    }
  }
  return rect;
}

}  // namespace

Status shrinkValidRectByFlow(FusionEngine& engine) {
  ImageRect shrunk[kBandCount];
  runJobs(kBandCount, [&](int band) {
    shrunk[band] = shrinkByLatticeRows(engine, proportionalBand({0, latticeCount(engine.workHeight)}, band));
  });
  ImageRect& rect = engine.validRect;
  for (const ImageRect& other : shrunk) {
    rect = {std::max(rect.left, other.left), std::max(rect.top, other.top), std::min(rect.right, other.right),
            std::min(rect.bottom, other.bottom)};
  }
  return rect.empty() ? Status::kUnsupported : Status::kOk;
}

ImageRect validRectIn(const FusionEngine& engine, const PlanarImage& cropImage) {
  return scaleRect(engine.validRect, {cropImage.width, engine.workWidth}, {cropImage.height, engine.workHeight});
}

}  // namespace zelvorin::fusion
