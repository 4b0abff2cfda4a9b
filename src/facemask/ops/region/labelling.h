// The connected components of an 8-bit mask.
#pragma once

#include <cstdint>
#include <span>

#include "facemask/ops/region/pixel_rules.h"
#include "facemask/ops/region/region_mask.h"

namespace zelvorin::facemask {

struct LabelEntry16 {
  static constexpr uint16_t kTouchesBorder = 0x4000;

  int16_t count = 0;  // stops at 32767
  uint16_t link = 0;  // the index of the component's first entry, and the flag; during the scan maybe a complement

  constexpr int root() const { return link & ~kTouchesBorder; }
};

// Labels the matching pixels, 4-connected, into a map of the mask's size. A label is 1 + the index of a table entry
// that describes the pixel's whole component; several labels may describe the same one. Once the table or 16384 entries
// of it are full, pixels that would need a new one get 0, like the background. Returns the number of entries used.
int labelRegions16(Plane<const uint8_t> mask, const PixelMatch& match, Plane<int16_t> labels,
                   std::span<LabelEntry16> table);

struct RegionComponent {
  InclusiveRect box;  // in mask coordinates
  int64_t count = 0;
};

// Numbers from 1 the 8-connected components of the region, whose first row and column count as background. `labels`
// has the region's size, no padding, and comes zeroed. kNoComponent when the region is too speckled to label.
MaskStatus labelRegionComponents(MemHandle mem, const RegionMask* mask, uint8_t background, uint32_t* labels,
                                 Buffer<RegionComponent>* components);

}  // namespace zelvorin::facemask
