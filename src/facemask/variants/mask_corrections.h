// Derives trimaps and corrections from 8-bit masks.
#pragma once

#include <cstdint>

#include "facemask/core/matrix.h"

namespace zelvorin::facemask {

// A new mask of the current one's size, or null. It holds the prior, moved sideways onto the current mask's box, where
// that box and the face's rows overlap and the current mask is not 255; and kUndecided where only the prior's core
// covers.
MaskMatrix* transferPriorMask(MemHandle mem, const ImageRect* face, const MaskMatrix* prior, const MaskMatrix* current);

// Lays the reference over the mask, centroid on centroid, and sets the small regions within the mask's box that only
// the reference has.
MaskStatus recoverLostRegions(MemHandle mem, const MaskMatrix* reference, const MaskMatrix* mask);

// The destination is the source eroded, less the pixels of unusual colour in a B, G, R matrix. All have one size.
MaskStatus smoothMaskByColour(MemHandle mem, const MaskMatrix* image, const MaskMatrix* source,
                              const MaskMatrix* destination);

// Makes undecided what lies within `reach` outside the edge of the 255 region, or less than that inside it.
MaskStatus trimapFromDistance(MemHandle mem, const MaskMatrix* mask, int reach);

// Two histograms of 16 levels a channel.
struct BinPair16 {
  int64_t* face = nullptr;
  int64_t* background = nullptr;
};

// Overwrites the record. The bins are uninitialised, and after a failure both null.
MaskStatus allocBinPair16(MemHandle mem, BinPair16* bins);
// A null record is ignored.
void freeBinPair16(MemHandle mem, BinPair16* bins);

}  // namespace zelvorin::facemask
