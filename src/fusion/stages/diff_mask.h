// Finds where the two cameras disagree so much that the narrower one's detail must not be used.
#pragma once

#include "fusion/engine.h"
#include "fusion/masks/diff_thresholds.h"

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

// Steps of the full path, in the order in which it takes them.
//
// Unless the path is strong: clears each loose difference whose eight neighbours are all below 2, away from the border.
void dropIsolatedDifferences(Mask exceeded);
// Clears the small saturated regions of `graded`, except at edges in depth. The tighter the threshold, the smaller a
// region may be.
Status dropSaturatedSpecks(MemHandle mem, Mask graded, ConstMask contrast, ThresholdBounds bounds);
// Sets each clear pixel of the texture mask, away from the border, of whose eight neighbours at least seven are set.
void fillTextureHoles(Mask texture);
// No texture can explain a difference on a flat patch whose neighbourhood agrees, so it counts double, and in full.
// The path takes this step for the classes up to kBusy.
void stressFlatDifferences(Mask graded, Mask exceeded, ConstMask texture, ConstMask agreement);
// Clears the differences that are too few to matter, even with those nearby. `scratch` has the mask's size.
Status dropSparseDifferences(MemHandle mem, Mask diffMask, FrameClass frameClass, Mask scratch);
// Caps the engine's diffMask by the measured differences unless it is `strong`, and clears what is noise.
void finishDiffMask(FusionEngine& engine, ConstMask measured, ConstMask texture, bool strong);

}  // namespace zelvorin::fusion
