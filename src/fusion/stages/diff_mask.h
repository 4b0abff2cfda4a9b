// Finds where the two cameras disagree so much that the narrower one's detail must not be used.
#pragma once

#include "fusion/engine.h"

namespace zelvorin::fusion {

// From the detail-difference map: sets `agreementShare`, scales `detailWeight` by it (to 128/255, 0.7 or more), and
// fills `agreementMap` with how much of each pixel's neighbourhood agrees.
Status computeBlendWeights(MemHandle mem, const PlanarImage& detailDiffHalf, const PlanarImage& agreementMap,
                           float& detailWeight, float& agreementShare);

// The light path: clears the weak differences on flat parts of the reference.
Status gradientMaskStage(MemHandle mem, const PlanarImage& diffMask, const PlanarImage& refWork);

struct DiffMaskSettings {
  int lowThreshold = 20;  // where the neighbourhood agrees
  int highThreshold = 40;
  bool strong = false;  // every difference above its threshold counts in full, and none is explained away
};

// The full path: builds the engine's diffMask anew from two gray images of one size, which need not be the work size.
// Reads agreementMap, contrastMask, flowVarMap, validRect and frameClass.
Status diffMaskStage(FusionEngine& engine, const PlanarImage& reference, const PlanarImage& aligned,
                     const DiffMaskSettings& settings);

}  // namespace zelvorin::fusion
