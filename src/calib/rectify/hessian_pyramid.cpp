/*
 * Samples a box-filter Hessian on a regular grid and picks its local maxima as blob features. Both
 * detectors drop the old layers, have addLayer allocate and fill new ones from the integral image,
 * and let collectPeaks search one of them. One detector builds several filter sizes; the other
 * fits a single filter to the image size and has refinePeak revisit the pixels between samples. A
 * layer's step turns sample indices back into image pixels.
 */
#include "calib/rectify/hessian_pyramid.h"

#include <algorithm>

#include "calib/disparity/stereo_input.h"
#include "runtime/numeric.h"

namespace zelvorin::calib {
namespace {

struct LayerPlan {
  int octave;  // the step doubles with each
  int filter;
};
constexpr LayerPlan kLayerPlans[] = {{0, 9},  {0, 15},  {0, 21},  {1, 39},  {1, 51}, {2, 75},
                                     {2, 99}, {3, 147}, {3, 195}, {4, 291}, {4, 387}};

constexpr double kScalePerFilterPixel = 0.1333;
constexpr int kSmallestSingleFilter = 15;

// One pixel beyond the border stays clear at the top and left, as boxHessian requires: a filter of
// 15 has a border of 7, so x starts at 8. Elsewhere sign and response stay 0.
BlobCandidate hessianOrZero(IntegralImage sums, int x, int y, int filter) {
  const int border = (filter - 1) / 2;
  const ImageRect fitting{border + 1, border + 1, sums.width - border, sums.height - border};
  return fitting.contains(x, y) ? boxHessian(sums, x, y, filter / 3, border) : BlobCandidate{x, y};
}

void releaseLayers(HessianPyramid& pyramid) {
  pyramid.layers = {};
  pyramid.layerCount = 0;
}

// The layer joins the pyramid last, so a failed allocation leaves layerCount at the completed
// ones. An initial step of 2 in octave 3 gives 16, and 640 columns become 40 samples.
Status addLayer(MemHandle mem, HessianPyramid& pyramid, int octave, int filter) {
  if (pyramid.initialStep < 1) return Status::kBadArgument;
  const auto step = saturate<int>(int64_t{pyramid.initialStep} << octave);
  HessianLayer layer{step, filter, PlaneBuffer<int32_t>(mem), PlaneBuffer<uint8_t>(mem)};
  RETURN_IF_FAILED(layer.responses.allocate(pyramid.sums.width / step, pyramid.sums.height / step));
  RETURN_IF_FAILED(layer.signs.allocate(layer.responses.width(), layer.responses.height()));
  fillHessianLayer(pyramid.sums, layer);
  pyramid.layers[pyramid.layerCount++] = std::move(layer);
  return Status::kOk;
}

// The sample needs neighbours on all sides. An equal neighbour does not disqualify it, so two
// equal samples side by side can both pass.
bool isPeak(Plane<const int32_t> responses, int col, int row, int32_t threshold) {
  const int32_t response = responses.at(col, row);
  for (int y = row - 1; y <= row + 1; ++y) {
    for (int x = col - 1; x <= col + 1; ++x) {
      if (responses.at(x, y) > response) return false;
    }
  }
  return response >= threshold;
}

// Offers every peak at least `margin` samples from the edges to accept(peak, feature), which may write the response.
template <typename Acceptor>
int collectPeaks(const HessianLayer& layer, int margin, int32_t threshold, std::span<RectFeature> features,
                 const Acceptor& accept) {
  if (features.empty()) return 0;
  const Plane<const int32_t> responses = layer.responses.view();
  int count = 0;
  for (int row = margin; row < responses.height - margin; ++row) {
    for (int col = margin; col < responses.width - margin; ++col) {
      if (!isPeak(responses, col, row, threshold)) continue;
      BlobCandidate peak{col * layer.step, row * layer.step, layer.signs.row(row)[col], responses.at(col, row)};
      RectFeature& feature = features[count];
      if (!accept(peak, feature)) continue;
      feature.x = static_cast<float>(peak.x);
      feature.y = static_cast<float>(peak.y);
      feature.scale = static_cast<float>(layer.filter * kScalePerFilterPixel);
      feature.sign = peak.sign;
      // The last slot is written but not counted: with room for three features, the third is
      // filled and 2 is returned.
      if (&feature == &features.back()) return count;
      ++count;
    }
  }
  return count;
}

// Moves a peak to the best of the pixels that the layer skipped above it and to its left; false when none will do.
bool refinePeak(const HessianPyramid& pyramid, const HessianLayer& layer, BlobCandidate& peak) {
  const BlobCandidate sample = peak;
  // The threshold becomes the value to beat. When no pixel exceeds it, the peak keeps this
  // response and the caller must drop it.
  peak.response = pyramid.threshold;
  for (int y = sample.y + 1 - layer.step; y <= sample.y; ++y) {
    for (int x = sample.x + 1 - layer.step; x <= sample.x; ++x) {
      if (x == sample.x && y == sample.y) continue;
      const BlobCandidate candidate = hessianOrZero(pyramid.sums, x, y, layer.filter);
      if (candidate.response > peak.response) peak = candidate;
    }
  }
  return peak.response > pyramid.threshold;
}

// About 16 pixels for an image of 512 x 384, and in proportion to the side from there.
int singleLayerFilter(IntegralImage sums) {
  constexpr int64_t kReferenceArea = 512 * 384;
  const uint32_t side = isqrt32(saturate<uint32_t>(int64_t{sums.width} * 255 * sums.height / kReferenceArea));
  // 6k + 3 is an odd multiple of 3, as a layer's filter must be. At 2048 x 1536 the root of 16 *
  // 255 is about 63, and the filter is 63.
  return std::max(static_cast<int>(side / 6 * 6 + 3), kSmallestSingleFilter);
}

}  // namespace

void fillHessianLayer(IntegralImage sums, HessianLayer& layer) {
  for (int row = 0; row < layer.responses.height(); ++row) {
    for (int col = 0; col < layer.responses.width(); ++col) {
      const BlobCandidate sample = hessianOrZero(sums, col * layer.step, row * layer.step, layer.filter);
      layer.responses.row(row)[col] = sample.response;
      layer.signs.row(row)[col] = static_cast<uint8_t>(sample.sign);
    }
  }
}

std::optional<int> buildResponsePyramid(MemHandle mem, HessianPyramid& pyramid, std::span<RectFeature> features) {
  releaseLayers(pyramid);
  for (const LayerPlan& plan : kLayerPlans) {
    if (plan.octave < pyramid.octaves && failed(addLayer(mem, pyramid, plan.octave, plan.filter))) return std::nullopt;
  }
  // Octave 0 brings three layers, so a pyramid that is not empty has both layers read below.
  if (pyramid.layerCount == 0) return 0;
  // A margin of as many samples as the top layer's filter has pixels clears that filter's border at every step.
  const HessianLayer& middle = pyramid.layers[1];
  const HessianLayer& top = pyramid.layers[2];
  return collectPeaks(middle, top.filter, pyramid.threshold, features,
                      [](BlobCandidate&, RectFeature&) { return true; });
}

std::optional<int> detectSingleLayer(MemHandle mem, HessianPyramid& pyramid, std::span<RectFeature> features) {
  releaseLayers(pyramid);
  if (failed(addLayer(mem, pyramid, 0, singleLayerFilter(pyramid.sums)))) return std::nullopt;
  const HessianLayer& layer = pyramid.layers[0];
  // In pixels the margin exceeds twice the filter's border: a filter of 15 with step 4 gives 14 /
  // 4 + 1 = 4 samples, or 16 pixels.
  const int margin = (layer.filter - 1) / layer.step + 1;
  return collectPeaks(layer, margin, pyramid.threshold, features, [&](BlobCandidate& peak, RectFeature& feature) {
    // With a step of 1 no pixel was skipped, and refinePeak would reject every peak.
    if (layer.step > 1 && !refinePeak(pyramid, layer, peak)) return false;
    feature.response = peak.response;
    return true;
  });
}

}  // namespace zelvorin::calib
