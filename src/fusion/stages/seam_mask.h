// Decides, pixel by pixel, where the output may take the narrower camera's detail.
#pragma once

#include "fusion/engine.h"
#include "fusion/masks/blobs.h"
#include "fusion/masks/face_regions.h"
#include "runtime/memory.h"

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

// The steps of seamMaskWithFaces once both cuts are made.

// Where the cut that favours the faces differs from the plain one.
struct FaceGain {
  explicit FaceGain(MemHandle mem);

  PlaneBuffer<uint8_t> pixels;   // set where they differ, kMaskRing nearby
  PlaneBuffer<uint8_t> watched;  // of both, what lies at the height of a face's eyes
  BlobSet regions;               // of both
};

// `gain.pixels` comes in as the cut that favours the faces, of the size of `plainCut`.
Status findFaceGain(ConstMask plainCut, const FaceBlock& faces, FaceGain& gain);

struct FaceTracks {
  int count = 0;    // on a watched pixel of the face region
  int inliers = 0;  // of those, accepted
  bool anyMoved = false;

  bool unreliable() const { return inliers <= 4 && 10 * inliers < count; }
};

// Goes through the matchList tracks on the watched pixels. One that moved casts doubt on the gain around it, and marks
// its region to be dropped. What counts as moved, and how far the doubt reaches, go by the width of the engine's first
// wider-camera face, in work pixels. `cropWidth` is that of the crop whose pixels the tracks are in.
FaceTracks checkTracksOnGain(const FusionEngine& engine, int cropWidth, FaceGain& gain);

// Doubted pixels count, faintly, only in the regions that no moved track lies in. The faces then follow the seam.
Status mergeFaceGain(FaceGain& gain, Mask seam, Mask faceRegions);

// The stage's graph cut: cuts `mask`, in place, between refWork and alignedWork at a third of the work size.
Status cutSeamMask(const FusionEngine& engine, Mask mask);

// The stage's last steps, in this order.
//
// The cut was taken at a reduced size. This refines its edge, regaining the smooth pixels within a few of the set ones
// that the rough seamMask `rough` did not doubt, and restores every clear pixel of `rough`.
Status regrowCut(FusionEngine& engine, ConstMask rough);
// Sets every pixel but those of the clear regions of at least a few pixels.
Status fillSmallHoles(MemHandle mem, Mask seam);
// Clears the pixels of a large difference, and sets again each one that is enclosed by set pixels.
void clearLargeDifferences(Mask seam, ConstMask diffMask);

}  // namespace zelvorin::fusion
