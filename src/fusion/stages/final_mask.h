// From the hard seam mask to the weights of the blend.
#pragma once

#include "fusion/engine.h"

namespace zelvorin::fusion {

// The most that the narrower image may count, 0 to 1.
struct BlendWeights {
  float detail = 1;
  float face = 1;
};

// Caps the regions of the engine's seamMask that disagree in detail, softens its edges, raises it on the faces and
// records its coverage in the metadata. It uses up flowVarMap and diffMask as scratch.
Status buildFinalMask(FusionEngine& engine, BlendWeights weights);

}  // namespace zelvorin::fusion
