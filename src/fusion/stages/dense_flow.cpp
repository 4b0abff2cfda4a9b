/*
 * Estimates the displacement between two images and later enlarges and smooths it.
 * computeDenseFlow runs Horn-Schunck on one region, on the images or on their filtered detail, and
 * adds the result to what the flow maps hold, so the caller must have given them a starting value.
 * upsampleFlowField resizes the maps, measures how far each value strays from its local mean, and
 * puts a wider mean in place of values where the flow is even. BoxMeans supplies both means from
 * running sums, so the work per pixel does not grow with the radius.
 */
#include "fusion/stages/dense_flow.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "align/resize/bilinear.h"
#include "align/resize/map_resize.h"
#include "denseflow/dflow.h"
#include "fusion/frame_class.h"
#include "fusion/masks/detail_filter.h"
#include "fusion/masks/mask.h"
#include "fusion/scale_rect.h"
#include "runtime/bands.h"
#include "runtime/numeric.h"
#include "runtime/wide_vectors.h"

namespace zelvorin::fusion {
namespace {

// This is the alpha of Horn-Schunck: a larger value favours a smooth field over an exact match of
// brightness.
constexpr double kSmoothnessWeight = 1600;

constexpr int kSmoothingMargin = 3;
constexpr int kDeviationRadius = 3;
// Turns pixels of flow into byte steps: a third of a pixel gives 10, and 8.5 pixels reach 255.
// kEvenFlowVariation is in these steps, so the two must change together.
constexpr float kDeviationGain = 30;
constexpr int kSmoothingRadius = 10;
// Up to a third of a pixel, a deviation is noise and not an edge.
constexpr int kEvenFlowVariation = 10;

Status filterDetail(MemHandle mem, Plane<const uint8_t> image, PlaneBuffer<uint8_t>& detail) {
  RETURN_IF_FAILED(detail.allocate(image.width, image.height));
  return bandFilterParallel4(mem, image, detail.view());
}

Status resizeMaskToRegion(MemHandle mem, const PlanarImage& mask, const ImageRect& region, int imageWidth,
                          OwnedImage& resized) {
  // Maps the region from image to mask coordinates by the ratio of the widths. For a mask 500 wide
  // and an image 1000 wide, a left side of 101 becomes 50.
  ImageRect inMask = scaleRect(region, {mask.width, imageWidth});
  RETURN_IF_FAILED(resized.create(region.width(), region.height(), ZQ_COLOR_FMT_GRAY, mem));
  return align::resizeBilinearRect(mem, mask, *resized, &inMask);
}

void addField(Plane<const float> field, Plane<float> map, RowRange rows) {
  for (int y = rows.begin; y < rows.end; ++y) {
    std::transform(field.row(y), field.row(y) + map.width, map.row(y), map.row(y), std::plus());
  }
}

Status addFlowBetween(const PlanarImage& first, const PlanarImage& second, const PlanarImage* mask, FlowMaps flow) {
  using namespace denseflow;
  const OwnedDFlow engine = makeDFlow(kMethodHornSchunck);
  if (engine == nullptr) return Status::kOutOfMemory;
  float* fieldX = nullptr;
  float* fieldY = nullptr;
  if (DFlow_SetProperty(engine.get(), kPropertyAlpha, kSmoothnessWeight) != kDFlowOk ||
      DFlow_Process(engine.get(), &first, &second, &fieldX, &fieldY, mask) != kDFlowOk) {
    return Status::kFailed;
  }
  // The fields are as large as the cropped images, not the full maps, and are read while the
  // engine that produced them is still alive.
  runBands(flow.x.rows(), [&](RowRange band) {
    addField({fieldX, first.width, first.height}, flow.x, band);
    addField({fieldY, first.width, first.height}, flow.y, band);
  });
  return Status::kOk;
}

// Yields, row after row, the means of the (2 radius + 1)^2 values around each entry of a map whose edges repeat.
class BoxMeans {
 public:
  explicit BoxMeans(MemHandle mem) : columns_(mem) {}

  // Prepares the column sums for row 0 and must run before nextRow. Rows outside the map are
  // clamped, so with radius 3 the first row is added four times, followed by rows 1 to 3.
  Status start(Plane<const float> map, int radius) {
    map_ = map;
    radius_ = radius;
    row_ = 0;
    // One spare column lets the last slide of a row go unchecked.
    RETURN_IF_FAILED(columns_.assign(map.width + 2 * radius + 1, 0));
    // The buffer holds `radius` padding entries, the sums of the real columns, `radius` more
    // padding entries and the spare one.
    float* sums = columns_.data() + radius;
    for (int y = -radius; y <= radius; ++y) std::transform(sums, sums + map.width, mapRow(y), sums, std::plus());
    return Status::kOk;
  }

  // Writes the means of the current row, then moves the sums down by one row. Calls must therefore
  // follow the rows in order, and the map needs at least one column.
  void nextRow(float* __restrict means) {
    const int width = map_.width;
    const int side = 2 * radius_ + 1;
    float* padded = columns_.data();
    float* sums = padded + radius_;
    // The padding repeats the outermost sums and has to be renewed for every row, because the sums
    // change at the end of each call.
    std::fill_n(padded, radius_, sums[0]);
    std::fill_n(sums + width, radius_, sums[width - 1]);

    float window = std::accumulate(padded, padded + side, 0.0f);
    for (int x = 0; x < width; ++x) {
      means[x] = window;
      window += padded[x + side] - padded[x];
    }
    const auto area = static_cast<float>(side * side);
    // Dividing in a loop of its own leaves independent steps that can be vectorised, unlike the
    // running sum above.
    for (int x = 0; x < width; ++x) means[x] /= area;

    // With radius 3, leaving row 0 adds row 4 and removes row -3, which clamps to row 0 and so
    // takes back one of its repeated copies.
    const float* entering = mapRow(row_ + radius_ + 1);
    const float* leaving = mapRow(row_ - radius_);
    for (int x = 0; x < width; ++x) sums[x] += entering[x] - leaving[x];
    ++row_;
  }

 private:
  const float* mapRow(int y) const { return map_.row(clampIndex(y, map_.height)); }

  Buffer<float> columns_;
  Plane<const float> map_;
  int radius_ = 0;
  int row_ = 0;
};

uint8_t deviationOf(float value, float mean) {
  // In this order a NaN saturates too.
  return static_cast<uint8_t>(static_cast<int>(std::min(255.0f, std::abs(value - mean) * kDeviationGain)));
}

Status flowDeviationThreadMain(MemHandle mem, Plane<const float> component, PlaneBuffer<uint8_t>& deviation) {
  BoxMeans box(mem);
  Buffer<float> means(mem);
  RETURN_IF_FAILED(box.start(component, kDeviationRadius));
  RETURN_IF_FAILED(means.allocate(component.width));
  RETURN_IF_FAILED(deviation.allocate(component.width, component.height));
  withWideVectors([&] {
    for (int y = 0; y < component.height; ++y) {
      box.nextRow(means.data());
      std::transform(component.row(y), component.row(y) + component.width, means.data(), deviation.row(y), deviationOf);
    }
  });
  return Status::kOk;
}

Status flowBoxMeanThreadMain(MemHandle mem, Plane<const float> component, PlaneBuffer<float>& smoothed) {
  BoxMeans box(mem);
  RETURN_IF_FAILED(box.start(component, kSmoothingRadius));
  RETURN_IF_FAILED(smoothed.allocate(component.width, component.height));
  withWideVectors([&] {
    for (int y = 0; y < component.height; ++y) box.nextRow(smoothed.row(y));
  });
  return Status::kOk;
}

// One component of the flow, and what is measured of it.
struct FlowComponent {
  FlowComponent(MemHandle mem, Plane<float> map) : values(map), deviation(mem), smoothed(mem) {}

  void takeSmoothed(int y, const uint8_t* variation, int limit) {
    const int width = values.width;
    float* __restrict row = values.row(y);
    const float* means = smoothed.row(y);
    for (int x = 0; x < width; ++x) {
      const float mean = means[x];
      // Writes every entry, changed or not, which keeps the loop free of branches. A limit of 255
      // accepts any variation and so replaces the whole row.
      row[x] = variation[x] <= limit ? mean : row[x];
    }
  }

  Plane<float> values;
  PlaneBuffer<uint8_t> deviation;
  PlaneBuffer<float> smoothed;
};

// The variation is the larger of the two deviations. Up to `limit` the flow counts as even.
void smoothEvenFlow(FlowComponent (&components)[2], Plane<uint8_t> variation, int limit, RowRange rows) {
  const auto larger = [](uint8_t, uint8_t inX, uint8_t inY) { return std::max(inX, inY); };
  withWideVectors([&] {
    for (int y = rows.begin; y < rows.end; ++y) {
      // The variation row must be complete before either component is smoothed. Both then test the
      // same value, so a pixel's x and y are replaced together or kept together.
      updateRow(variation.row(y), variation.width, larger, components[0].deviation.row(y),
                components[1].deviation.row(y));
      for (FlowComponent& component : components) component.takeSmoothed(y, variation.row(y), limit);
    }
  });
}

}  // namespace

Status computeDenseFlow(MemHandle mem, const PlanarImage& first, const PlanarImage& second, const ImageRect& rect,
                        FlowMaps flow, const PlanarImage* mask, bool useDetail) {
  Plane<uint8_t> images[] = {first.luma(), second.luma()};
  PlaneBuffer<uint8_t> details[] = {PlaneBuffer<uint8_t>(mem), PlaneBuffer<uint8_t>(mem)};
  for (int i = 0; useDetail && i < 2; ++i) {
    RETURN_IF_FAILED(filterDetail(mem, images[i], details[i]));
    // The view points into `details`, which therefore has to outlive the flow computation below.
    images[i] = details[i].view();
  }

  const ImageRect region = clipTo(rect, first.bounds());
  OwnedImage regionMask;
  if (mask != nullptr) RETURN_IF_FAILED(resizeMaskToRegion(mem, *mask, region, first.width, regionMask));
  return addFlowBetween(grayImageOver(images[0].crop(region)), grayImageOver(images[1].crop(region)), regionMask.get(),
                        {flow.x.crop(region), flow.y.crop(region)});
}

Status upsampleFlowField(MemHandle mem, ConstFlowMaps source, const ImageRect& rect, Plane<uint8_t> variation,
                         FlowMaps destination, int parallaxLevel) {
  const Scale scale = {destination.x.width, source.x.width};
  RETURN_IF_FAILED(align::resizeTableParallel(source.x, source.y, destination.x, destination.y,
                                              static_cast<float>(scale.to) / static_cast<float>(scale.from)));
  // Pixels outside the area smoothed below keep this 0, so there it does not mean that the flow
  // was measured as even.
  fillPlane(variation, 0);

  // At a scale of 2, sides at 10 and 110 become 20 and 220, then 23 and 217 after the inset. If
  // nothing is left, the call fails although the destination maps have already been resized.
  const ImageRect area = clipTo(inset(scaleRect(rect, scale), kSmoothingMargin, kSmoothingMargin), variation.bounds());
  if (area.empty()) return Status::kUnsupported;

  // The running sums round differently from another first row, so the jobs cannot be bands.
  FlowComponent components[] = {{mem, destination.x.crop(area)}, {mem, destination.y.crop(area)}};
  // Jobs 0 and 1 measure the deviation of x and y, and jobs 2 and 3 their wide means. They only
  // read the flow and each fills its own buffer, so they need no order among themselves. The flow
  // may be overwritten only after all four are done.
  RETURN_IF_FAILED(tryJobs(4, [&](int job) {
    FlowComponent& component = components[job % 2];
    return job < 2 ? flowDeviationThreadMain(mem, component.values, component.deviation)
                   : flowBoxMeanThreadMain(mem, component.values, component.smoothed);
  }));

  // Without parallax every pixel in the area takes the mean, since no byte exceeds 255.
  const int limit = parallaxLevel == kNoParallax ? 255 : kEvenFlowVariation;
  // Bands are possible here because each row depends only on the same row of the finished buffers.
  runBands({0, area.height()}, [&](RowRange band) { smoothEvenFlow(components, variation.crop(area), limit, band); });
  return Status::kOk;
}

}  // namespace zelvorin::fusion
