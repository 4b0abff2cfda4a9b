/*
 * Passes gray images to the toolkit for histogram matching, table lookup and a map of gradient
 * strength. Each function first works out the area where its images have gray pixels. If that is
 * empty, histogramMatchLut hands out a table that changes nothing, and the other two return
 * without touching a pixel.
 */
#include "align/filters/toolkit_filters.h"

#include <array>
#include <cstdlib>
#include <numeric>

#include "qel/filter/sobel.h"
#include "qel/image_mat.h"
#include "qel/pixel/color_transfer.h"
#include "runtime/bands.h"

namespace zelvorin::align {

using qel::hasGrayPlane;
using qel::toRect;
using qel::wrapAsMat;

namespace {

// A format without a gray plane is treated as an image of no size, so the callers' tests for an
// empty area cover it too.
ImageRect grayBounds(const PlanarImage& image) { return hasGrayPlane(image.format) ? image.bounds() : ImageRect{}; }

}  // namespace

void histogramMatchLut(const PlanarImage& target, const PlanarImage& source, const ImageRect* rect,
                       std::span<uint8_t, 256> lut) {
  const ImageRect region =
      clipTo(clipTo(rect != nullptr ? *rect : target.bounds(), grayBounds(target)), grayBounds(source));
  if (region.empty()) {
    std::iota(lut.begin(), lut.end(), uint8_t{0});
    return;
  }
  const qel::Mat images[] = {wrapAsMat(target), wrapAsMat(source)};
  std::array<uint32_t, qel::kGrayLevels> histograms[2];
  // Each job writes a histogram of its own, so the two can run at once without a lock.
  runJobs(2, [&](int i) { qel::calcHist8uc1(images[i], toRect(region), histograms[i]); });
  qel::matchHistogramLut(histograms[0], histograms[1], lut);
}

void applyColorTransfer(std::span<const uint8_t, 256> lut, const PlanarImage& image) {
  if (grayBounds(image).empty()) return;
  qel::Mat pixels = wrapAsMat(image);
  qel::colorTransfer8u(lut, pixels);
}

void gradientWeightMaps(const PlanarImage& src, const PlanarImage& dst) {
  const ImageRect area = clipTo(grayBounds(src), grayBounds(dst));
  if (area.empty()) return;
  // The gradients are sized for the whole of `src`, but only the area shared with `dst` is
  // written; pixels of `dst` beyond it keep their values.
  qel::Mat gradientX(src.height, src.width, qel::k8S);
  qel::Mat gradientY(src.height, src.width, qel::k8S);
  qel::calcGradients(wrapAsMat(src), gradientX, gradientY);

  for (int y = 0; y < area.bottom; ++y) {
    const int8_t* across = gradientX.ptr<int8_t>(y);
    const int8_t* down = gradientY.ptr<int8_t>(y);
    uint8_t* out = dst.luma().row(y);
    for (int x = 0; x < area.right; ++x) out[x] = static_cast<uint8_t>(std::abs(across[x]) + std::abs(down[x]));
  }
}

}  // namespace zelvorin::align
