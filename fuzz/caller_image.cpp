/*
 * Builds images whose description may be absurd while their memory matches it. The constructor
 * sizes each plane from the larger demand of the copy and the scalers, then applies the shape's
 * padding to the pitch. record() hands out the description unchanged, and show() draws only into
 * planes whose pitch holds a full row.
 */
#include "fuzz/caller_image.h"

#include <algorithm>
#include <cmath>

#include "zoom/image_layout.h"

namespace zelvorin::fuzz {
namespace {

// The copy and the scalers each know formats that the other does not. A format unknown to both gets one plane.
zoom::PlaneShape planeOf(const ImageShape& shape, int index) {
  // Negative sizes count as 0 here, for the allocation only; record() still reports them.
  const PlanarImage image = {shape.format, std::max(shape.width, 0), std::max(shape.height, 0)};
  const zoom::PlaneShape copied = zoom::passThroughLayout(image).planes[index];
  const Plane<uint8_t> scaled = image.bytes(index);
  return {std::max<int64_t>({copied.rowBytes, scaled.width, index == 0 ? image.width : 0}),
          std::max({copied.rows, scaled.height, index == 0 ? image.height : 0})};
}

// For each of `count` pixels, the nearest of `sourceCount`.
std::vector<int> nearestPixels(int count, int sourceCount, double scale) {
  std::vector<int> pixels(count);
  for (int i = 0; i < count; ++i) {
    // Maps centre to centre: with 4 pixels on both sides and a scale of 2, the targets 0 to 3 read
    // 1, 2, 2 and 3.
    const long unbounded = std::lround((i - count / 2.0) / scale + sourceCount / 2.0);
    // Folds positions outside the source back into it: of 4 pixels, -1 becomes 1, 4 becomes 3 and
    // 5 becomes 2. sourceCount must not be 0 when pixels are asked for.
    const auto folded = static_cast<int>(std::abs(unbounded) % (2 * sourceCount));
    pixels[i] = std::min(folded, 2 * sourceCount - 1 - folded);
  }
  return pixels;
}

void resample(Plane<const uint8_t> source, Plane<uint8_t> target, int pixelBytes, double scale) {
  const std::vector<int> columns = nearestPixels(target.width / pixelBytes, source.width / pixelBytes, scale);
  const std::vector<int> rows = nearestPixels(target.height, source.height, scale);
  for (int y = 0; y < target.height; ++y) {
    const uint8_t* from = source.row(rows[y]);
    uint8_t* to = target.row(y);
    for (const int column : columns) {
      for (int byte = 0; byte < pixelBytes; ++byte) *to++ = from[column * pixelBytes + byte];
    }
  }
}

}  // namespace

CallerImage::CallerImage(const ImageShape& shape) : shape_(shape) {
  for (int i = 0; i < 3; ++i) {
    const auto [rowBytes, rows] = planeOf(shape, i);
    // A skipped plane keeps an empty block and a pitch of 0.
    if (rowBytes == 0 || i == shape.missingPlane) continue;
    pitches_[i] = static_cast<int32_t>(rowBytes) + shape.padding[i];
    // A plane without rows still has an address.
    planes_[i].assign(std::max(std::max(pitches_[i], 0) * rows, 1), 128);
  }
}

::PlanarImage CallerImage::record() {
  return {shape_.format,
          shape_.width,
          shape_.height,
          {planes_[0].data(), planes_[1].data(), planes_[2].data()},
          {pitches_[0], pitches_[1], pitches_[2]}};
}

Plane<uint8_t> CallerImage::luma() {
  if (planes_[0].empty() || pitches_[0] < shape_.width || shape_.height < 1) return {};
  return {planes_[0].data(), shape_.width, shape_.height, pitches_[0]};
}

void CallerImage::show(const sim::Frame& source, double scale) {
  // An empty luma() has no rows, so nothing is drawn.
  resample(source.luma(), luma(), 1, scale);
  if (isNv12OrNv21(shape_.format) && shape_.height > 1 && !planes_[1].empty() && pitches_[1] >= shape_.width) {
    // Two bytes per pixel keep each chroma pair together.
    resample(source.chroma(), {planes_[1].data(), shape_.width, shape_.height / 2, pitches_[1]}, 2, scale);
  }
}

}  // namespace zelvorin::fuzz
