#pragma once

#include "fusion/engine.h"

namespace zelvorin::fusion {

// Narrows validRect to where the flow, sampled at every third pixel, stays 4 pixels inside the narrower image.
// kUnsupported when nothing is left.
Status shrinkValidRectByFlow(FusionEngine& engine);

// validRect in the pixels of an image that covers the crop.
ImageRect validRectIn(const FusionEngine& engine, const PlanarImage& cropImage);

}  // namespace zelvorin::fusion
