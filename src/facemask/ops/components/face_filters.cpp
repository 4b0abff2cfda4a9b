/*
 * Removes mask components that sit badly against a face rectangle, and trims what rises above the
 * forehead. Both component filters cut short row runs out of the input mask, label what remains,
 * mark components by position and size, and clear the marked ones in the destination, so the input
 * changes as well. The first filter reports the columns of its largest surviving component, in the
 * form in which the second takes its column limits.
 */
#include "facemask/ops/components/face_filters.h"

#include <cstdlib>

#include "facemask/ops/colour/grey_levels.h"
#include "facemask/ops/components/components.h"
#include "facemask/ops/components/runs.h"
#include "facemask/ops/pixels.h"

namespace zelvorin::facemask {
namespace {

// Cutting comes before labelling, so that an upright bridge of up to 6 pixels in width no longer
// joins two regions into one component.
MaskStatus labelWideRuns(const MaskMatrix& mask, const ImageRect& face, MaskComponents& components) {
  constexpr int kMinRunPixels = 7;
  RETURN_IF_FAILED(cutShortRowRuns(&mask, &face, kMinRunPixels));
  RETURN_IF_FAILED(components.label(mask));
  return components.empty() ? MaskStatus::kNoComponent : MaskStatus::kOk;
}

void clearDropped(const MaskComponents& components, const MaskMatrix& mask) {
  forEachPixel(mask.bounds(), [&](int x, int y) {
    if (components.isDropped(x, y)) mask.row(y)[x] = kBackground;
  });
}

// Walks up from the forehead to the first row that is clearly wider than those below it.
int rowWhereMaskWidens(const MaskMatrix& mask, int startRow) {
  // Starting at the full width keeps both tests from firing on the first two rows read, as no span
  // exceeds width - 1. Spans of 40, 42 and 44 going up stop at the third, since 44 > 43 and 42 >
  // 41. A span of 23 over one of 10 two steps below also stops, since 23 > 22.
  int below = mask.width;
  int twoBelow = mask.width;
  for (int y = std::min(startRow, mask.height - 1); y >= 0; y -= 2) {
    const Plane<const uint8_t> row = mask.plane().crop({0, y, mask.width, y + 1});
    const int span = std::max(spreadOf(row, [](int pixel) { return pixel == kFace; }).box.width() - 1, 0);
    if ((span > below + 1 && below > twoBelow + 1) || span > 2 * (twoBelow + 1)) return y;
    twoBelow = std::exchange(below, span);
  }
  return 0;
}

}  // namespace

MaskStatus filterComponentsByFace(MemHandle mem, const MaskMatrix& mask, const ImageRect& face,
                                  const MaskMatrix& destination, ColumnSpan& largest) {
  if (!sameSize(mask, destination)) return MaskStatus::kBadValue;
  // Copied before labelWideRuns cuts the mask, so the destination keeps the short runs. They carry
  // no component's label, and clearDropped passes them by.
  copyPlane(mask.plane(), destination.plane());
  MaskComponents components(mem);
  RETURN_IF_FAILED(labelWideRuns(mask, face, components));

  const int64_t maskPixels = int64_t{mask.width} * mask.height;
  largest = {0, mask.width};
  int largestCount = 0;
  for (const ComponentRecord& component : components.records()) {
    // In a mask of 300 x 400 the limit is 2000 pixels; a larger component high up stays.
    const bool speckAbove = component.centre.y < face.top + face.height() / 8 && component.count < maskPixels / 60;
    const bool beside =
        component.box.left > face.right - face.width() / 10 || component.box.right < face.left + face.width() / 10;
    if (speckAbove || beside) {
      components.setDropped(component);
    } else if (component.count > largestCount) {
      largestCount = component.count;
      largest = {component.box.left, component.box.right};
    }
  }
  clearDropped(components, destination);
  return MaskStatus::kOk;
}

MaskStatus filterComponentsSplit(MemHandle mem, const MaskMatrix& mask, const MaskMatrix& grey, const ImageRect& face,
                                 const MaskMatrix& destination, ColumnSpan columns) {
  constexpr double kMinShareInColumns = 0.95;
  if (!sameSize(mask, grey) || !sameSize(mask, destination)) return MaskStatus::kBadValue;
  MaskComponents components(mem);
  RETURN_IF_FAILED(labelWideRuns(mask, face, components));

  const int64_t maskPixels = int64_t{mask.width} * mask.height;
  const int sideWidth = 3 * face.width() / 10;
  for (const ComponentRecord& component : components.records()) {
    const InclusiveRect& box = component.box;
    // With a face 200 wide, a centre 80 or more columns from the middle makes a component stray.
    const bool stray = std::abs(component.centre.x - (face.left + face.right) / 2) >= 2 * face.width() / 5 ||
                       component.count >= maskPixels / 3 || box.top <= face.top + face.height() / 5;
    const bool sticksOut = box.left <= columns.first || box.right >= columns.last;
    const ImageRect between = clipInclusive({columns.first, box.top, columns.last, box.bottom}, mask.bounds());
    if (stray || (sticksOut && static_cast<double>(components.countInside(component, between)) <=
                                   kMinShareInColumns * component.count)) {
      components.setDropped(component);
    } else if (box.left < face.left + sideWidth || box.right > face.right - sideWidth) {
      // A component on the last column or row cannot be split, and stays whole.
      GreySplit split;
      static_cast<void>(splitRegionByGrey(&grey, &mask, box, sticksOut, &mask, split));
    }
  }
  // Copied only after the loop, so that the destination also loses what the splits took out of the
  // mask.
  copyPlane(mask.plane(), destination.plane());
  clearDropped(components, destination);
  return MaskStatus::kOk;
}

MaskStatus cutMaskAboveFace(const MaskMatrix* mask, const ImageRect* face, const MaskMatrix* output) {
  if (mask == nullptr || face == nullptr || output == nullptr || !sameSize(*mask, *output))
    return MaskStatus::kBadValue;
  const auto rowsAbove = [&](int64_t y) {
    return output->plane().crop({0, 0, mask->width, clampToEnd(y, mask->height)});
  };
  copyPlane(mask->plane(), output->plane());
  // The row found stays, as the crop ends before it, and row 0 means that nothing is cleared.
  fillPlane(rowsAbove(rowWhereMaskWidens(*mask, face->top + face->height() / 8)), kBackground);
  // Covers the output's rows down to a tenth of the face's height below its top, so lower rows
  // keep their narrow runs. For a face 180 wide, runs under 30 pixels go.
  const MaskMatrix forehead = maskMatrixOver(rowsAbove(int64_t{face->top} + face->height() / 10 + 1));
  return cutShortRowRuns(&forehead, face, face->width() / 6);
}

}  // namespace zelvorin::facemask
