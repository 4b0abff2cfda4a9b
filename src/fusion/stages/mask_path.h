// Finishing the difference mask is costly, and needed only where the scene has depth or motion. This chooses between
// the light way and the full one, and runs it.
#pragma once

#include "fusion/engine.h"
#include "fusion/stages/diff_mask.h"

namespace zelvorin::fusion {

struct MaskPath {
  bool full = false;
  bool wideInputs = false;  // the full path compares copies 1008 pixels wide instead of the work images
  DiffMaskSettings settings;
};

// Also revises the frame class by how much of the frame has edges in depth and in the flow.
MaskPath chooseMaskPath(FusionEngine& engine);

// Makes the engine's diffMask final. The full path gives kUnsupported when the two images' brightness differs too much.
Status runMaskPath(FusionEngine& engine, const MaskPath& path, const PlanarImage& wider, const ImageRect& crop,
                   const PlanarImage& cropImage);

}  // namespace zelvorin::fusion
