// Combines masks over faces, over time and across sizes.
#pragma once

#include <cstdint>

#include "facemask/core/matrix.h"
#include "facemask/ops/region/region_mask.h"

namespace zelvorin::facemask {

// `first` is the data of a mask with the size and pitch of `second`. Both become three parts of the smaller value and
// one of the larger, so a region fades in slowly and out fast.
void blendMasksTemporal(uint8_t* first, const MaskBuffer& second);

// The maximum over the whole of two masks of one size, whatever their regions.
void maxMergeMask(const RegionMask& source, const RegionMask& destination);

// Stretches a crop's mask over a rectangle of the destination, and keeps the larger values.
void scaleMaskMaxInto(const MaskMatrix& faceMask, const ImageRect& rect, const RegionMask& destination);

struct ScaleBandJob {
  Plane<uint8_t> destination;
  ImageRect band;  // of the destination
  Plane<const uint8_t> source;
  float scale = 1;  // source pixels to one of the destination
  MaskStatus result = MaskStatus::kOk;
};

// The pool job of a ScaleBandJob: copies the nearest source pixels. What falls on the source's last column or row, or
// beyond, is not written.
void scaleBandJob(void* job);

}  // namespace zelvorin::facemask
