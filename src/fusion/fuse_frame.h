#pragma once

#include "fusion/engine.h"

namespace zelvorin::fusion {

// Runs the stages of one frame: `out`, which has the size and format of `wider`, becomes that image with the detail of
// `narrower` blended in, and is then sharpened. The engine's work images must be fresh from createEngineImages.
// The metadata's outcome becomes kFused, or tells the step that failed; after a failure `out` holds nothing of use.
// Either way no thread of the frame is left running.
Status fuseFrame(FusionEngine& engine, const PlanarImage& wider, const PlanarImage& narrower,
                 const PairFrameHeader& header, const PairFrame& frame, const PlanarImage& out);

}  // namespace zelvorin::fusion
