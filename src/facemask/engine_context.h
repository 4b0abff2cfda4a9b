// What an engine holds, and the steps that its entry points share.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "facemask/engine.h"
#include "facemask/ops/colour/cube_histograms.h"
#include "facemask/ops/region/region_mask.h"
#include "kocommon/kothread_common.h"

namespace zelvorin::facemask {

constexpr int kFaceSlotCount = 20;
constexpr int kStoredLandmarks = 95;

// What the batch path remembers of one face. The slot owns the bins and the mask's data.
struct FaceSlot {
  bool trusted = false;
  LabelCubeHistograms histograms;
  int trustCount = 0;
  std::optional<ImageRect> previousRect;  // in the batch path's working frame
  RegionMask previousMask;
};

struct FaceMaskEngine {
  MemHandle mem = kHeap;
  kocommon::ThreadsPool* pool = nullptr;
  MaskBuffer ownMask;  // allocated for a caller whose mask had no data

  // The rest belongs to the batch path. A mask without data is one that does not exist yet.
  bool suppliesBatchMask = false;  // a call has come without a buffer of its own
  bool updated = false;            // some face has been trusted since the slots were last released
  bool landmarkMode = false;
  std::array<FaceSlot, kFaceSlotCount> slots;
  MaskBuffer previousColourMap;
  RegionMask mergedMap;
  RegionMask smoothedOutput;
  std::array<std::array<Point, kStoredLandmarks>, kFaceSlotCount> landmarkStore;
};

// Forgets a face, all but its previous mask. kTooManyFaces for a slot that does not exist.
MaskStatus freeFaceSlot(FaceMaskEngine* engine, int slot);
// Forgets every face and every map of earlier calls. A null engine is ignored.
void freeFaceSlots(FaceMaskEngine* engine);

// kBadMask unless a caller's mask is smaller than the image by the same whole factor both ways and its rows fit.
MaskStatus checkCallerMask(const FaceMaskImage& image, const MaskBuffer& mask);

// Replaces the engine's own buffer by a zeroed one of at least one pixel, and points `mask` at it.
MaskStatus allocOwnMask(FaceMaskEngine& engine, int width, int height, MaskBuffer& mask);
// The same at the size that shrinks an image until the widest of its faces is about 70 pixels wide.
MaskStatus allocOwnMaskForFaces(FaceMaskEngine& engine, int imageWidth, int imageHeight, const MaskFaceList& faces,
                                MaskBuffer& mask);

}  // namespace zelvorin::facemask
