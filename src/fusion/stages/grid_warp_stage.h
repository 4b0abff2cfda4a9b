#pragma once

#include "fusion/engine.h"

namespace zelvorin::fusion {

// Warps the narrower image along the engine's final flow into `cropImage`, at the crop's own resolution. Outside
// validRect `cropImage` takes the pixels of `outView`, the output's crop, which has the same size.
Status gridWarpStage(const FusionEngine& engine, const PlanarImage& narrower, const PlanarImage& cropImage,
                     const PlanarImage& outView);

}  // namespace zelvorin::fusion
