/*
 * Turns the validity of a rectified view into a rectangle of the image, and resamples that
 * validity to another size. For the rectangle, eight scans find extreme valid pixels, the maps
 * carry them into the image, and their bounds are then fitted to the image's aspect and to even
 * coordinates. Scaling the validity is independent of this and keeps no state.
 */
#include "fusion/stages/rectification/common_view.h"

#include <algorithm>
#include <optional>

#include "fusion/scale_rect.h"
#include "runtime/numeric.h"

namespace zelvorin::fusion {
namespace {

struct Pixel {
  int x;
  int y;
};

struct ScanOrder {
  bool byColumns;
  bool rightToLeft;
  bool upward;
};

// The loops run forwards in every order; only the coordinates are mirrored, so the first hit is
// the extreme pixel wanted.
std::optional<Pixel> firstValidPixel(Plane<const uint8_t> validity, ScanOrder order) {
  // Only the upward scans see the last row.
  const int rows = order.upward ? validity.height : validity.height - 1;
  const int lines = order.byColumns ? validity.width : rows;
  const int lineLength = order.byColumns ? rows : validity.width;
  for (int line = 0; line < lines; ++line) {
    for (int step = 0; step < lineLength; ++step) {
      Pixel pixel = order.byColumns ? Pixel{line, step} : Pixel{step, line};
      if (order.rightToLeft) pixel.x = validity.width - 1 - pixel.x;
      if (order.upward) pixel.y = rows - 1 - pixel.y;
      if (validity.at(pixel.x, pixel.y) != 0) return pixel;
    }
  }
  return std::nullopt;
}

// The bounds, in the image, of both ends of the valid area's first and last row and column.
std::optional<InclusiveRect> mappedExtent(calib::ConstFloatMaps maps, Plane<const uint8_t> validity,
                                          calib::Size image) {
  // Starts inverted, so that the first pixel mapped sets the left and top bounds.
  InclusiveRect extent = {image.width, image.height, 0, 0};
  for (int scan = 0; scan < 8; ++scan) {
    // The bits of `scan` choose the order. Scan 5, binary 101, goes by columns, left to right and
    // upward, and so finds the lowest valid pixel of the leftmost column that has one.
    const std::optional<Pixel> pixel = firstValidPixel(validity, {(scan & 4) != 0, (scan & 2) != 0, (scan & 1) != 0});
    if (!pixel) return std::nullopt;
    const int x = clampIndex(truncateTo(maps.x.at(pixel->x, pixel->y)), image.width);
    const int y = clampIndex(truncateTo(maps.y.at(pixel->x, pixel->y)), image.height);
    extent = {std::min(extent.left, x), std::min(extent.top, y), std::max(extent.right, x), std::max(extent.bottom, y)};
  }
  return extent;
}

}  // namespace

Status rectifiedValidRect(calib::ConstFloatMaps maps, Plane<const uint8_t> validity, calib::Size image,
                          ImageRect& rect) {
  const std::optional<InclusiveRect> extent = mappedExtent(maps, validity, image);
  if (!extent) return Status::kUnsupported;
  const int left = extent->left / 2 * 2;
  const int top = extent->top / 2 * 2;

  // The width leads, unless the height that goes with it would reach the image's last row.
  int width = (extent->right - left) / 4 * 4;
  // In an image of 4000 x 3000, an extent from (401, 301) to (3603, 2705) starts at (400, 300);
  // its width of 3203 becomes 3200 and the height 2400, which fits above row 3000.
  int height = Scale{image.height, image.width}(width);
  if (height < image.height - top) {
    height = alignUp(height, 2);
  } else {
    const int rows = extent->bottom - top;
    height = rows / 4 * 4;
    // The width follows from the rows before they are rounded: in the same image, 1806 rows give a
    // height of 1804 but a width of 2408.
    width = alignUp(Scale{image.width, image.height}(rows), 2);
  }

  // Written before the check, so after kUnsupported the rectangle may hold bounds that must not be
  // used.
  rect = {left, top, left + width, top + height};
  return rect.empty() || rect.right > image.width || rect.bottom > image.height ? Status::kUnsupported : Status::kOk;
}

void scaleValidity(Plane<const uint8_t> rectified, float scaleX, float scaleY, Plane<uint8_t> scaled) {
  // Truncates to the nearest sample before: at scale 0.5, index 3 reads sample 6. The source must
  // reach as far as the last index divided by the scale.
  const auto sourceOf = [](int index, float scale) { return static_cast<int>(static_cast<float>(index) / scale); };
  for (int y = 0; y < scaled.height; ++y) {
    const uint8_t* source = rectified.row(sourceOf(y, scaleY));
    uint8_t* row = scaled.row(y);
    if (scaleX == 1) {
      std::copy_n(source, scaled.width, row);
    } else {
      for (int x = 0; x < scaled.width; ++x) row[x] = source[sourceOf(x, scaleX)];
    }
  }
}

}  // namespace zelvorin::fusion
