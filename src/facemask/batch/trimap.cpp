/*
 * Finds the pixels of one value that differ from a neighbour and lays a horizontal and a vertical
 * bar over each, clipped to the mask. markCrosses tests one mask while it writes another, since
 * fresh marks in the tested mask would change which later pixels count as edges. The trimap
 * functions therefore clone the caller's mask and write into the original, whereas the boundary
 * functions take both masks from the caller.
 */
#include "facemask/batch/trimap.h"

#include "facemask/ops/pixels.h"

namespace zelvorin::facemask {
namespace {

void markRow(Plane<uint8_t> mask, int x, int y, int radius, uint8_t mark) {
  // The right and bottom limits are exclusive, hence the + 1: a radius of 4 at x = 2 covers
  // columns 0 to 6 after clipping.
  fillPlane(mask.crop(clipTo({x - radius, y, x + radius + 1, y + 1}, mask.bounds())), mark);
}

void markColumn(Plane<uint8_t> mask, int x, int y, int radius, uint8_t mark) {
  fillPlane(mask.crop(clipTo({x, y - radius, x + 1, y + radius + 1}, mask.bounds())), mark);
}

// The area must stay off the border.
void markCrosses(Plane<const uint8_t> source, Plane<uint8_t> output, const ImageRect& area, int radius, uint8_t value,
                 uint8_t mark) {
  forEachPixel(area, [&](int x, int y) {
    if (source.at(x, y) != value || matchesNeighbours(source, x, y)) return;
    markRow(output, x, y, radius, mark);
    markColumn(output, x, y, radius, mark);
  });
}

MaskStatus checkCrossFits(const MaskBuffer* source, const MaskBuffer* output, int radius) {
  if (source == nullptr || output == nullptr) return MaskStatus::kNullArgument;
  // In 64 bits, twice the radius cannot overflow. A radius of 4 asks for sides of at least 10, so
  // the clamps in markBoundaryCrossInRect get a range that is not empty.
  const bool fits = radius >= 1 && std::min(source->width, source->height) > 2 * int64_t{radius} + 1;
  return fits && sameSize(*source, *output) ? MaskStatus::kOk : MaskStatus::kBadValue;
}

}  // namespace

MaskStatus markTrimapBandR(MemHandle mem, const MaskMatrix* mask, int radius) {
  if (mask == nullptr) return MaskStatus::kNullArgument;
  if (radius < 0 || radius >= mask->width || radius >= mask->height) return MaskStatus::kBadValue;
  OwnedMatrix before(mem);
  RETURN_IF_FAILED(before.clone(*mask));
  forEachPixel(mask->bounds(), [&](int x, int y) {
    if (before->row(y)[x] != kFace) return;
    // Border pixels need no edge test, as the region counts as cut off there. A corner gets both
    // bars. markCrosses below covers only the interior.
    if (y == 0 || y == mask->height - 1) markColumn(mask->plane(), x, y, radius, kUndecided);
    if (x == 0 || x == mask->width - 1) markRow(mask->plane(), x, y, radius, kUndecided);
  });
  markCrosses(before->plane(), mask->plane(), interiorOf(mask->bounds(), 1), radius, kFace, kUndecided);
  return MaskStatus::kOk;
}

MaskStatus markTrimapBand(MemHandle mem, const MaskMatrix* mask) { return markTrimapBandR(mem, mask, 4); }

MaskStatus markBoundaryCross(const MaskBuffer* source, const MaskBuffer* output, int radius, uint8_t value,
                             uint8_t mark) {
  RETURN_IF_FAILED(checkCrossFits(source, output, radius));
  // The check comes first, so a refused call leaves the output as it was. The source is read after
  // this clearing, so it must be a different buffer.
  std::fill_n(output->data, output->totalBytes(), kBackground);
  return markBoundaryCrossInRect(source, output, source->plane().bounds(), radius, value, mark);
}

MaskStatus markBoundaryCrossInRect(const MaskBuffer* source, const MaskBuffer* output, const ImageRect& rect,
                                   int radius, uint8_t value, uint8_t mark) {
  RETURN_IF_FAILED(checkCrossFits(source, output, radius));
  const ImageRect fitting = interiorOf(source->plane().bounds(), radius);
  // With a width of 100 and a radius of 4, a rectangle over columns 0 to 50 shrinks to start at 4,
  // and none reaches beyond column 95.
  const ImageRect area = {std::clamp(rect.left, fitting.left, fitting.right - 1),
                          std::clamp(rect.top, fitting.top, fitting.bottom - 1), std::min(rect.right, fitting.right),
                          std::min(rect.bottom, fitting.bottom)};
  markCrosses(source->plane(), output->plane(), area, radius, value, mark);
  return MaskStatus::kOk;
}

}  // namespace zelvorin::facemask
