// The first stage of a fused frame: from the calibration and the two images to a first flow between them.
#pragma once

#include "fusion/engine.h"

namespace zelvorin::fusion {

// Copies `wider` into `out`, finds `crop`, the part of it that the narrower camera sees too, and starts the engine's
// tracker there; `out` must then stay unchanged until the tracker is gone. Writes the flow maps, validRect, refWork,
// auxWork, dispMax, dispMin, dispLimit and parallaxLevel from the engine's caliCopy and frame.
//
// kBadArgument when the wider camera does not deliver the zoom, the calibration is of no use or the images do not
// match; kUnsupported when they overlap too little; kOutOfMemory; or another failure of the rectification.
Status rectifyStage(FusionEngine& engine, const PairFrameHeader& zooms, const PlanarImage& narrower,
                    const PlanarImage& wider, ImageRect& crop, const PlanarImage& out);

}  // namespace zelvorin::fusion
