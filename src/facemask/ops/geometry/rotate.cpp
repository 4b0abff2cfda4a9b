/*
 * Turns matrices by pulling: for each pixel of the result, a small function tells which source
 * pixel it comes from. One shared routine builds the result apart from the source and swaps it
 * into the caller's holder at the end. The quarter and half turns pass exact index arithmetic to
 * it, the free angle passes an inverse rotation and records a map on the way, and the remap reads
 * its positions from such a map. The general entry point picks between the turns by angle.
 */
#include "facemask/ops/geometry/rotate.h"

#include <cmath>

#include "facemask/core/mask_math.h"
#include "facemask/ops/pixels.h"

namespace zelvorin::facemask {
namespace {

uint8_t* pixelAt(const MaskMatrix& matrix, Point at) { return matrix.row(at.y) + at.x * matrix.channels; }

// The middle between the first and the last pixel: 2 for a length of 5, 1.5 for a length of 4.
float centreOf(int64_t length) { return static_cast<float>(length - 1) * 0.5f; }

// Replaces the holder's matrix by one like the source, each of whose pixels comes from sourceOf(x, y), or is 255 when
// that lies outside.
template <typename SourceOf>
MaskStatus gather(MemHandle mem, const MaskMatrix& source, int64_t width, int64_t height, MaskMatrix** holder,
                  SourceOf sourceOf) {
  OwnedMatrix result(mem);
  RETURN_IF_FAILED(result.create(width, height, source.bits, source.channels));
  forEachPixel(result->bounds(), [&](int x, int y) {
    const Point from = sourceOf(x, y);
    if (source.bounds().contains(from.x, from.y)) {
      std::copy_n(pixelAt(source, from), source.channels, pixelAt(*result, {x, y}));
    } else {
      std::fill_n(pixelAt(*result, {x, y}), source.channels, 255);
    }
  });
  // Swapping last keeps the source readable throughout, even when it is the holder's own matrix.
  // If the creation fails, the holder keeps what it had.
  std::swap(*holder, *result.holder());
  return MaskStatus::kOk;
}

void fillPinholes(const MaskMatrix& matrix) {
  const auto full = [&](int x, int y) { return *pixelAt(matrix, {x, y}) == 255 ? 1 : 0; };
  // The interior leaves out one pixel on each side, so the four neighbours exist. The work is done
  // in place: a pixel filled earlier counts as full for those visited later. Just the first
  // channel is tested, but all are filled.
  forEachPixel(interiorOf(matrix.bounds(), 1), [&](int x, int y) {
    if (!full(x, y) && full(x, y - 1) + full(x - 1, y) + full(x + 1, y) + full(x, y + 1) > 2) {
      std::fill_n(pixelAt(matrix, {x, y}), matrix.channels, 255);
    }
  });
}

}  // namespace

MaskStatus rotatedExtents(int64_t width, int64_t height, int64_t degrees, int64_t* extentWidth, int64_t* extentHeight) {
  if (extentWidth == nullptr || extentHeight == nullptr) return MaskStatus::kNullArgument;
  const float cosine = maskCos(toRadians(degrees));
  const float sine = maskSin(toRadians(degrees));
  const float across = 2 * centreOf(width);
  const float down = 2 * centreOf(height);
  const auto span = [](float a, float b) {
    // The sum and the difference belong to the two diagonals of the box, and the longer one
    // decides. A box of 5 by 3 at 90 degrees has across 4 and down 2, which gives extents of 2 and
    // 4.
    return truncateTo<int64_t>(std::max(std::abs(a + b), std::abs(a - b)) + 0.5);
  };
  *extentWidth = span(across * cosine, down * sine);
  *extentHeight = span(across * sine, down * cosine);
  return MaskStatus::kOk;
}

MaskStatus rotateMatrix90(MemHandle mem, const MaskMatrix* source, MaskMatrix** destination) {
  if (source == nullptr || destination == nullptr) return MaskStatus::kBadValue;
  return gather(mem, *source, source->height, source->width, destination, [&](int x, int y) {
    // The source's bottom-left pixel lands at the top left. The indices cannot leave the source,
    // so no pixel becomes 255.
    return Point{y, source->height - 1 - x};
  });
}

MaskStatus rotateMatrix180(MemHandle mem, const MaskMatrix* source, MaskMatrix** destination) {
  if (source == nullptr || destination == nullptr) return MaskStatus::kBadValue;
  return gather(mem, *source, source->width, source->height, destination, [&](int x, int y) {
    return Point{source->width - 1 - x, source->height - 1 - y};
  });
}

MaskStatus rotateMatrix270(MemHandle mem, const MaskMatrix* source, MaskMatrix** destination) {
  if (source == nullptr || destination == nullptr) return MaskStatus::kBadValue;
  return gather(mem, *source, source->height, source->width, destination, [&](int x, int y) {
    return Point{source->width - 1 - y, x};
  });
}

MaskStatus rotateMatrixAngle(MemHandle mem, const MaskMatrix* source, int degrees, MaskMatrix** destination,
                             MaskMatrix** map) {
  if (source == nullptr || destination == nullptr || map == nullptr) return MaskStatus::kNullArgument;
  OwnedMatrix positions(mem);
  RETURN_IF_FAILED(positions.create(source->width, source->height, 32, 2));
  int64_t width = 0;
  int64_t height = 0;
  RETURN_IF_FAILED(rotatedExtents(source->width, source->height, degrees, &width, &height));
  const float cosine = maskCos(toRadians(degrees));
  const float sine = maskSin(toRadians(degrees));
  RETURN_IF_FAILED(gather(mem, *source, width, height, destination, [&](int x, int y) {
    const float dx = static_cast<float>(x) - centreOf(width);
    const float dy = static_cast<float>(y) - centreOf(height);
    // Turns the offset from the result's centre back by the angle and adds it to the source's
    // centre. Adding 0.5 before the truncation picks the nearest pixel.
    const Point from = {truncateTo(cosine * dx + sine * dy + centreOf(source->width) + 0.5),
                        truncateTo(cosine * dy - sine * dx + centreOf(source->height) + 0.5)};
    // Several result pixels can come from one source pixel; the one visited last stays in the map.
    // The test keeps the write inside the map, which has the source's size.
    if (source->bounds().contains(from.x, from.y)) positions->row<Point>(from.y)[from.x] = {x, y};
    return from;
  }));
  // Reached only after the rotation has succeeded, so a failure leaves both holders as they were.
  std::swap(*map, *positions.holder());
  return MaskStatus::kOk;
}

MaskStatus rotateMatrix(MemHandle mem, const MaskMatrix* source, int64_t degrees, MaskMatrix** destination,
                        MaskMatrix** map, int64_t tolerance) {
  if (source == nullptr || destination == nullptr) return MaskStatus::kNullArgument;
  const int angle = reduceDegrees(degrees);
  // The comparison is strict: a tolerance of 5 takes 86 to 94 as a quarter turn, and a tolerance
  // of 0 sends even 90 to the free rotation. Only that path needs a map, so a null map passes
  // here.
  if (std::abs(angle - 90) < tolerance) return rotateMatrix90(mem, source, destination);
  if (std::abs(angle - 180) < tolerance) return rotateMatrix180(mem, source, destination);
  if (std::abs(angle - 270) < tolerance) return rotateMatrix270(mem, source, destination);
  return rotateMatrixAngle(mem, source, angle, destination, map);
}

MaskStatus remapMatrixByMap(MemHandle mem, const MaskMatrix* map, const MaskMatrix* source, MaskMatrix** destination) {
  if (map == nullptr || source == nullptr || destination == nullptr) return MaskStatus::kNullArgument;
  RETURN_IF_FAILED(gather(mem, *source, map->width, map->height, destination, [&](int x, int y) {
    const Point from = map->row<Point>(y)[x];
    return Point{clampToPixel(from.x, source->width), clampToPixel(from.y, source->height)};
  }));
  // Pixels lost in the rotation have the map entry (0, 0) and fetch the top-left pixel, which can
  // leave gaps in an area of 255. The filling needs the finished matrix, so it follows the gather.
  fillPinholes(**destination);
  return MaskStatus::kOk;
}

}  // namespace zelvorin::facemask
