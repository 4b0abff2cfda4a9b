// An 8-bit mask that knows which part of it matters. The masks of one call have one size unless it says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "facemask/core/mask_buffer.h"

namespace zelvorin::facemask {

struct RegionMask {
  uint8_t* data = nullptr;
  int32_t pitch = 0;
  int32_t width = 0;
  int32_t height = 0;
  ImageRect region;

  constexpr Plane<uint8_t> plane() const { return {data, width, height, pitch}; }
  constexpr ImageRect clippedRegion() const { return clipTo(region, plane().bounds()); }
  constexpr MaskBuffer buffer() const { return {data, pitch, width, height}; }
};

// Overwrites the record. The pixels are uninitialised, the region is empty and the pitch a multiple of 4.
MaskStatus createRegionMask(MemHandle mem, RegionMask* mask, int width, int height);
// The size stays. A null record is ignored.
void freeRegionMask(MemHandle mem, RegionMask* mask);

using OwnedRegionMask = OwnedRecord<RegionMask, freeRegionMask>;

// Copies the pixels and the region; nothing when the two share their data.
MaskStatus copyRegionMask(const RegionMask& source, RegionMask& destination);
// The whole mask, not only the region.
void fillRegionMask(const RegionMask& mask, uint8_t value);
// Only inside the region.
void replaceRegionValue(const RegionMask& mask, uint8_t oldValue, uint8_t newValue);

// The destination of the next three may be either operand. Masks of different sizes leave it alone.

// A copy of `a`, less `b` inside its region, but not below 0.
void subtractRegionMask(const RegionMask& a, const RegionMask& b, RegionMask& destination);
// The maximum, with the union of the regions.
void maxMergeRegionMask(const RegionMask& a, const RegionMask& b, RegionMask& destination);
// The minimum over the intersection of the regions, which becomes the region.
void minMergeRegionMask(const RegionMask& a, const RegionMask& b, RegionMask& destination);

// Moves the pixels, fills in with 0 and empties the region.
MaskStatus shiftRegionMask(MemHandle mem, RegionMask* mask, int64_t dx, int64_t dy);

// Over a square of side size / 2 * 2 + 1; the destination may be the source. The band along the edges is copied; for
// the dilation it is one pixel wider at the right and the bottom.
MaskStatus dilateRegionMask(MemHandle mem, const RegionMask& source, RegionMask& destination, int size);
MaskStatus erodeRegionMask(MemHandle mem, const RegionMask& source, RegionMask& destination, int size);
// The band along the edges becomes 0, and in place the region empty. A mask that is all band is not written.
MaskStatus erodeRegionMaskCross(MemHandle mem, const RegionMask* source, RegionMask* destination, int radius);
// The band along the edges stays.
MaskStatus closeRegionMaskCross(MemHandle mem, const RegionMask* mask, int radius);

// To the destination's size. The regions are left alone.
MaskStatus resizeRegionMaskNearest(const RegionMask* source, const RegionMask* destination);

// Makes the region the box of the pixels that are not 0.
void fitRegionToContent(RegionMask& mask);
// The box of the whole mask's other pixels, moved by the region's corner; {0, 0, 0, 0} without any.
ImageRect contentBox(const RegionMask& mask, uint8_t background);

// Of the pixels that reach the threshold: the first index in the low half and one past the last in the high half.
// Without any, the row's length and 0.
uint32_t rowExtent(std::span<const uint8_t> row, int threshold);

struct RowAndColumn {
  int32_t row = 0;
  int32_t column = 0;
};

// The mean position of the pixels that reach the threshold, or (0, 0).
RowAndColumn brightCentroid(const RegionMask& mask, uint8_t threshold);

constexpr ImageRect unionRect(const ImageRect& a, const ImageRect& b) {
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// Unlike clipTo, these two give an inverted rectangle when the two are apart.
constexpr ImageRect intersectRect(const ImageRect& a, const ImageRect& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}
constexpr void clipRect(ImageRect& rect, const ImageRect& bounds) { rect = intersectRect(rect, bounds); }

// Nothing is copied onto itself.
void copyRows(uint8_t* destination, ptrdiff_t destinationPitch, const uint8_t* source, ptrdiff_t sourcePitch,
              int rowBytes, int rows);

}  // namespace zelvorin::facemask
