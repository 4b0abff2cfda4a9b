#pragma once

#include "fusion/stages/seam_mask.h"

namespace zelvorin::fusion {

// Writes the rough seamMask, tile by tile: how well the tracks in and around a tile follow the motion field says how
// large a difference its pixels may have. The last row and column of tiles are left undecided. Nothing is written when
// memory runs out.
Status markSeamTiles(FusionEngine& engine, const ImageRect& crop, const SeamSettings& settings);

}  // namespace zelvorin::fusion
