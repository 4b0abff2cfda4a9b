// Decides, pixel by pixel, where the output may take the narrower camera's detail.
#pragma once

#include "fusion/engine.h"
#include "fusion/masks/face_regions.h"

namespace zelvorin::fusion {

struct SeamSettings {
  int threshold = 0;         // the difference that a tile of full weight tolerates, in gray levels
  float residualCap = 0.8f;  // the most weight that a track off the motion field can keep
  int tileSize = 32;         // crop pixels
};

// The SeamSettings threshold for a frame whose disparities spread over this many levels: the more depth a scene has,
// the smaller the differences that the seam tolerates.
int seamThreshold(int disparitySpread);

// Fills the engine's seamMask with 0 and 255, once its diffMask is final: a rough mask from the tracks, a graph cut,
// and a clean-up. Joins the face thread first. Accepted tracks that lie off the motion field become undecided.
//
// A frame with faces also gets `faceWeight` set (0, 0.5 or 1) and faceRegionMask narrowed. Unless the weight is 0, the
// wider camera's faces are in work pixels afterwards.
Status seamMaskStage(FusionEngine& engine, const CropViews& views, const SeamSettings& settings, float& faceWeight);

// The stage's graph cut for a frame with faces. It cuts the rough seamMask a second time with the faces favoured, and
// takes over what that gains, except around tracks that show the face to have moved.
Status seamMaskWithFaces(FusionEngine& engine, const CropViews& views, float& faceWeight);

}  // namespace zelvorin::fusion
