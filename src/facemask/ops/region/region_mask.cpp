/*
 * Creates, copies, combines, filters and measures 8-bit masks that carry a region rectangle beside
 * their pixels. The merges use prepareMerge to turn the destination into one operand and then work
 * the other into it, limited by the regions. Filters that may write onto their own source go
 * through filterInto, which gives them a temporary mask in that case, and the neighbourhood work
 * itself is done by the rank filters. Copying a mask copies its region as well, so the region
 * follows the pixels through these steps.
 */
#include "facemask/ops/region/region_mask.h"

#include "facemask/ops/morphology/rank_filter.h"
#include "facemask/ops/pixels.h"
#include "runtime/numeric.h"

namespace zelvorin::facemask {
namespace {

// Leaves one operand of a merge in the destination and returns the other; null when the sizes differ.
const RegionMask* prepareMerge(const RegionMask& a, const RegionMask& b, RegionMask& destination) {
  if (!sameSize(a, b) || !sameSize(a, destination)) return nullptr;
  // When `a` already is the destination, only `b` is left to merge. Otherwise `b` is copied in,
  // which does nothing if it is already there. Swapping the operands is harmless because maximum
  // and minimum do not depend on order.
  if (a.data == destination.data) return &b;
  return failed(copyRegionMask(b, destination)) ? nullptr : &a;
}

// Runs filter(output) on the destination or, when that is the source, on a new mask that is then copied back.
MaskStatus filterInto(MemHandle mem, const RegionMask& source, RegionMask& destination, auto filter) {
  if (!sameSize(source, destination)) return MaskStatus::kSizesDiffer;
  if (source.data != destination.data) return filter(destination);
  OwnedRegionMask output(mem);
  RETURN_IF_FAILED(createRegionMask(mem, output.get(), source.width, source.height));
  RETURN_IF_FAILED(filter(*output));
  // This brings over the output's region along with its pixels.
  return copyRegionMask(*output, destination);
}

MaskStatus filterBySquare(MemHandle mem, const RegionMask& source, RegionMask& destination, Rank rank, int radius,
                          const ImageRect& area) {
  return filterInto(mem, source, destination, [&](RegionMask& output) {
    // The full copy supplies the region and the edge pixels outside `area`, which rankFilter does
    // not write. filterInto has made sure that the output is not the source, as rankFilter
    // requires.
    RETURN_IF_FAILED(copyRegionMask(source, output));
    if (!area.empty()) rankFilter(source.plane(), area, output.plane().crop(area), rank, Window::kSquare, radius);
    return MaskStatus::kOk;
  });
}

}  // namespace

MaskStatus createRegionMask(MemHandle mem, RegionMask* mask, int width, int height) {
  if (mask == nullptr) return MaskStatus::kNullArgument;
  *mask = {};
  // Rows are padded to a multiple of 4 bytes, so a width of 10 gives a pitch of 12. In 64 bits,
  // rounding up a width close to INT32_MAX cannot overflow before the check. The mask has been
  // cleared by now, so each failure leaves it with null data.
  const int64_t pitch = alignUp<int64_t>(width, 4);
  if (width < 0 || height < 0 || pitch > INT32_MAX) return MaskStatus::kOutOfMemory;
  *mask = {static_cast<uint8_t*>(allocateBlock(mem, pitch * height)), static_cast<int32_t>(pitch), width, height, {}};
  return mask->data != nullptr ? MaskStatus::kOk : MaskStatus::kOutOfMemory;
}

void freeRegionMask(MemHandle mem, RegionMask* mask) {
  // Clearing the pointer keeps a second call from freeing the same block again.
  if (mask != nullptr) freeBlock(mem, std::exchange(mask->data, nullptr));
}

MaskStatus copyRegionMask(const RegionMask& source, RegionMask& destination) {
  if (!sameSize(source, destination)) return MaskStatus::kSizesDiffer;
  if (source.data == destination.data) return MaskStatus::kOk;
  // Each side keeps its own pitch, since sameSize compares only width and height.
  copyRows(destination.data, destination.pitch, source.data, source.pitch, source.width, source.height);
  destination.region = source.region;
  return MaskStatus::kOk;
}

void fillRegionMask(const RegionMask& mask, uint8_t value) { fillPlane(mask.plane(), value); }

void replaceRegionValue(const RegionMask& mask, uint8_t oldValue, uint8_t newValue) {
  const Plane<uint8_t> region = mask.plane().crop(mask.clippedRegion());
  for (int y = 0; y < region.height; ++y) std::replace(region.row(y), region.row(y) + region.width, oldValue, newValue);
}

void subtractRegionMask(const RegionMask& a, const RegionMask& b, RegionMask& destination) {
  if (!sameSize(a, b) || !sameSize(a, destination)) return;
  // Taken before anything is written, and each pixel is read before it is replaced, so the
  // destination may be either operand.
  const ImageRect region = a.clippedRegion();
  forEachPixel(a.plane().bounds(), [&](int x, int y) {
    // Outside the region of `a` nothing is taken away, and its pixels are copied as they are.
    const int taken = region.contains(x, y) ? b.plane().at(x, y) : 0;
    destination.plane().at(x, y) = clampToByte(a.plane().at(x, y) - taken);
  });
  destination.region = a.region;
}

void maxMergeRegionMask(const RegionMask& a, const RegionMask& b, RegionMask& destination) {
  const RegionMask* operand = prepareMerge(a, b, destination);
  // An empty region adds nothing to a maximum, so the destination already holds the result.
  if (operand == nullptr || operand->region.empty()) return;
  if (destination.region.empty()) {
    static_cast<void>(copyRegionMask(*operand, destination));  // the sizes are known to agree
    return;
  }
  // Only pixels inside the operand's region take part; the rest of the destination stays as it is.
  const ImageRect area = operand->clippedRegion();
  destination.region = unionRect(destination.region, operand->region);
  mergeByRank(operand->plane().crop(area), destination.plane().crop(area), Rank::kMaximum);
}

void minMergeRegionMask(const RegionMask& a, const RegionMask& b, RegionMask& destination) {
  const RegionMask* operand = prepareMerge(a, b, destination);
  if (operand == nullptr || destination.region.empty()) return;
  // An operand with an empty region counts as zero throughout, and so does the minimum.
  if (operand->region.empty()) return fillRegionMask(destination, 0);
  // The result is confined to the overlap: columns 0 to 9 and 5 to 14 leave 5 to 9. Pixels outside
  // it are not cleared, only left out of the region.
  clipRect(destination.region, operand->region);
  const ImageRect area = destination.clippedRegion();
  if (!area.empty()) mergeByRank(operand->plane().crop(area), destination.plane().crop(area), Rank::kMinimum);
}

MaskStatus shiftRegionMask(MemHandle mem, RegionMask* mask, int64_t dx, int64_t dy) {
  if (mask == nullptr) return MaskStatus::kNothingToWorkOn;
  // Source and destination are the same here, so the work goes through a temporary mask. It has
  // to, because copyShifted clears its destination before it reads the source.
  return filterInto(mem, *mask, *mask, [&](RegionMask& output) {
    copyShifted(mask->plane(), output.plane(), dx, dy);
    return MaskStatus::kOk;
  });
}

MaskStatus dilateRegionMask(MemHandle mem, const RegionMask& source, RegionMask& destination, int size) {
  // The bounds are one short on the right and bottom, so those edges keep a band one pixel wider:
  // with 10 columns and size 3, columns 1 to 7 are filtered.
  const ImageRect area = interiorOf({0, 0, source.width - 1, source.height - 1}, size / 2);
  return filterBySquare(mem, source, destination, Rank::kMaximum, size / 2, area);
}

MaskStatus erodeRegionMask(MemHandle mem, const RegionMask& source, RegionMask& destination, int size) {
  // Halving drops the remainder, so sizes 4 and 5 both give radius 2 and a 5 x 5 window.
  const ImageRect area = interiorOf(source.plane().bounds(), size / 2);
  return filterBySquare(mem, source, destination, Rank::kMinimum, size / 2, area);
}

MaskStatus erodeRegionMaskCross(MemHandle mem, const RegionMask* source, RegionMask* destination, int radius) {
  if (source == nullptr || destination == nullptr) return MaskStatus::kNothingToWorkOn;
  // A mask too small for the radius, or a negative radius, counts as success and leaves the
  // destination untouched.
  if (interiorOf(source->plane().bounds(), radius).empty()) return MaskStatus::kOk;
  return filterInto(mem, *source, *destination, [&](RegionMask& output) {
    // rankFilterInterior does not write the band along the edges, so it becomes 0 here, whereas
    // erodeRegionMask keeps the source's pixels there.
    fillRegionMask(output, 0);
    rankFilterInterior(source->plane(), output.plane(), Rank::kMinimum, Window::kCross, radius);
    return MaskStatus::kOk;
  });
}

MaskStatus closeRegionMaskCross(MemHandle mem, const RegionMask* mask, int radius) {
  if (mask == nullptr) return MaskStatus::kBadValue;
  OwnedRegionMask scratch(mem);
  RETURN_IF_FAILED(createRegionMask(mem, scratch.get(), mask->width, mask->height));
  // Dilation has to come before erosion to close gaps. Each call saves the mask's current pixels
  // in the scratch plane first, so one plane serves both. The pixels of `mask` are overwritten
  // although the record is const.
  rankFilterInPlace(mask->plane(), scratch->plane(), Rank::kMaximum, Window::kCross, radius);
  rankFilterInPlace(mask->plane(), scratch->plane(), Rank::kMinimum, Window::kCross, radius);
  return MaskStatus::kOk;
}

MaskStatus resizeRegionMaskNearest(const RegionMask* source, const RegionMask* destination) {
  if (source == nullptr || destination == nullptr) return MaskStatus::kNothingToWorkOn;
  const Plane<const uint8_t> from = source->plane();
  const Plane<uint8_t> to = destination->plane();
  if (from.empty() || to.empty()) return MaskStatus::kNothingToWorkOn;
  // Steps are 16.16 fixed point, rounded down, so the last index stays inside the source. From 10
  // columns to 4 the step is 163840, or 2.5, and column 3 reads 491520 >> 16 = 7.
  const int64_t stepX = (int64_t{from.width} << 16) / to.width;
  const int64_t stepY = (int64_t{from.height} << 16) / to.height;
  forEachPixel(to.bounds(), [&](int x, int y) {
    to.at(x, y) = from.at(static_cast<int>(x * stepX >> 16), static_cast<int>(y * stepY >> 16));
  });
  return MaskStatus::kOk;
}

void fitRegionToContent(RegionMask& mask) {
  // contentBox adds the region's corner to its result, so the region is cleared first to get plain
  // mask coordinates.
  mask.region = {};
  mask.region = contentBox(mask, 0);
}

ImageRect contentBox(const RegionMask& mask, uint8_t background) {
  const ImageRect box = toExclusive(spreadOf(mask.plane(), [=](int pixel) { return pixel != background; }).box);
  // Without a differing pixel the result is the empty rectangle, with no corner added.
  if (box.empty()) return {};
  const ImageRect& origin = mask.region;
  return {box.left + origin.left, box.top + origin.top, box.right + origin.left, box.bottom + origin.top};
}

uint32_t rowExtent(std::span<const uint8_t> row, int threshold) {
  const auto bright = [=](int pixel) { return pixel >= threshold; };
  const auto first = static_cast<uint16_t>(std::find_if(row.begin(), row.end(), bright) - row.begin());
  const auto end = static_cast<uint16_t>(row.rend() - std::find_if(row.rbegin(), row.rend(), bright));
  // The exclusive end goes in the high half and the first column in the low half: the row 0, 9, 9,
  // 0 with threshold 5 gives 3 and 1, or 0x30001. If no pixel reaches the threshold, the end is 0
  // and the first is the row's length. Both must fit in 16 bits.
  return uint32_t{end} << 16 | first;
}

RowAndColumn brightCentroid(const RegionMask& mask, uint8_t threshold) {
  const Point centre = spreadOf(mask.plane(), [=](int pixel) { return pixel >= threshold; }).centre();
  // A mask without bright pixels gives (0, 0), just like a single bright pixel in the first
  // corner.
  return {centre.y, centre.x};
}

void copyRows(uint8_t* destination, ptrdiff_t destinationPitch, const uint8_t* source, ptrdiff_t sourcePitch,
              int rowBytes, int rows) {
  if (destination == source) return;
  copyPlane<uint8_t>({source, rowBytes, rows, sourcePitch}, {destination, rowBytes, rows, destinationPitch});
}

}  // namespace zelvorin::facemask
