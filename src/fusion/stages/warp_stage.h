// Refines the rectification's flow by one dense pass at about a third of the crop's resolution.
#pragma once

#include "fusion/engine.h"

namespace zelvorin::fusion {

// Corrects the engine's flow maps, narrows validRect to where it did, and writes flowVarMap, contrastMask, lutRef and
// lutAux. kUnsupported when validRect leaves too little to work on; else as computeDenseFlow.
Status warpStage(FusionEngine& engine, const PlanarImage& wider, const ImageRect& crop, const PlanarImage& narrower);

// What the dense flow of the stage compares: the images' detail, or the images themselves; and whether it keeps to
// the depth edges of contrastMask.
struct DenseFlowInputs {
  bool detail = false;
  bool depthEdges = false;
};
DenseFlowInputs denseFlowInputsFor(FrameClass frameClass, int parallaxLevel);

// Sets the pixels of `mask` at and around which `source`, of the same size, departs from its local mean. Only `rect`
// (null: everything), rounded down to multiples of 4, is examined.
Status localContrastMap(MemHandle mem, Plane<uint8_t> mask, Plane<const uint8_t> source, int parallaxLevel,
                        FrameClass frameClass, const ImageRect* rect);

}  // namespace zelvorin::fusion
