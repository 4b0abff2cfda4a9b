// A map of how much each pixel of a frame looks like skin, with no regard to faces.
#pragma once

#include "facemask/engine.h"

namespace zelvorin::facemask {

// Takes a frame or a kYcc image. The mask is smaller by the same whole factor both ways, and its pitch is its width
// rounded up to 4. One without data gets a buffer of the engine, of at most 512 x 512 pixels' area.
MaskStatus colourProbMap(FaceMaskEngine* engine, const FaceMaskImage* image, MaskBuffer* mask);

// For frames only. Blends the map with that of the last call; a change of size starts afresh with the call after it.
MaskStatus colourProbMapSmoothed(FaceMaskEngine* engine, const FaceMaskImage* image, MaskBuffer* mask);

}  // namespace zelvorin::facemask
