// The two measurements from which the masks start: where the aligned images differ in detail, and by how much.
#pragma once

#include "fusion/engine.h"

namespace zelvorin::fusion {

// Writes the first version of the difference mask, which must be clear, from the two images' detail-filtered copies.
Status prepareFusionImages(MemHandle mem, const PlanarImage& reference, const PlanarImage& aligned,
                           const PlanarImage& diffMask);

// Starts the engine's detailWorker on filling detailDiffHalf from the two full-size images of the crop. Their pixels
// must stay as they are until it is joined.
void runDetailDiffWorker(FusionEngine& engine, const PlanarImage& outView, const PlanarImage& cropImage);

}  // namespace zelvorin::fusion
