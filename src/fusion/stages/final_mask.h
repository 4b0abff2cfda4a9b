// From the hard seam mask to the weights of the blend.
#pragma once

#include "fusion/engine.h"
#include "fusion/masks/mask.h"

namespace zelvorin::fusion {

// The most that the narrower image may count, 0 to 1.
struct BlendWeights {
  float detail = 1;
  float face = 1;
};

// Caps the regions of the engine's seamMask that disagree in detail, softens its edges and raises it on the faces. It
// uses up flowVarMap and diffMask as scratch.
Status buildFinalMask(FusionEngine& engine, BlendWeights weights);

// What the metadata reports of a final mask: 1000 x its largest weight + the percentage of its pixels that have any.
int32_t maskCoverageOf(ConstMask mask);

}  // namespace zelvorin::fusion
