/*
 * Releases what an engine remembers between calls, and settles the mask that a call writes to.
 * Released maps are reset to empty values, so the engine can go on working afterwards. The engine
 * keeps one mask buffer of its own, and a new request frees the previous one first.
 */
#include "facemask/engine_context.h"

#include <algorithm>

#include "runtime/numeric.h"

namespace zelvorin::facemask {
namespace {

constexpr float kWidestFaceInOwnMask = 70;

}  // namespace

MaskStatus freeFaceSlot(FaceMaskEngine* engine, int slot) {
  if (engine == nullptr) return MaskStatus::kNullArgument;
  if (slot < 0 || slot >= kFaceSlotCount) return MaskStatus::kTooManyFaces;
  FaceSlot& face = engine->slots[slot];
  freeLabelCubeHistograms(engine->mem, &face.histograms);
  face.trusted = false;
  face.trustCount = 0;
  face.previousRect.reset();
  return MaskStatus::kOk;
}

void freeFaceSlots(FaceMaskEngine* engine) {
  if (engine == nullptr) return;
  // Resetting after the free leaves no stale pointer that a later call could take for an existing
  // mask.
  const auto release = [engine](RegionMask& mask) {
    freeRegionMask(engine->mem, &mask);
    mask = {};
  };
  engine->updated = false;
  for (int slot = 0; slot < kFaceSlotCount; ++slot) {
    static_cast<void>(freeFaceSlot(engine, slot));
    release(engine->slots[slot].previousMask);
  }
  release(engine->mergedMap);
  release(engine->smoothedOutput);
  freeMaskBuffer(engine->mem, &engine->previousColourMap);
  engine->previousColourMap = {};
  engine->landmarkStore = {};
}

// The size tests come first, so the divisions below cannot be by zero. Quotients are whole: 650 x
// 480 over 160 x 120 gives 4 both ways and passes.
MaskStatus checkCallerMask(const FaceMaskImage& image, const MaskBuffer& mask) {
  const bool fits = mask.width >= 1 && mask.height >= 1 && mask.pitch >= mask.width &&
                    image.width / mask.width == image.height / mask.height;
  return fits ? MaskStatus::kOk : MaskStatus::kBadMask;
}

MaskStatus allocOwnMask(FaceMaskEngine& engine, int width, int height, MaskBuffer& mask) {
  freeMaskBuffer(engine.mem, &engine.ownMask);
  const MaskStatus status = allocMaskBuffer(engine.mem, &engine.ownMask, std::max(width, 1), std::max(height, 1));
  mask = engine.ownMask;
  return status;
}

MaskStatus allocOwnMaskForFaces(FaceMaskEngine& engine, int imageWidth, int imageHeight, const MaskFaceList& faces,
                                MaskBuffer& mask) {
  // In 64 bits, since the difference of two int edges may not fit an int.
  int64_t widest = 0;
  for (int64_t i = 0; i < faces.count; ++i)
    widest = std::max(widest, int64_t{faces.rects[i].right} - faces.rects[i].left);
  // A widest face of 280 gives scale 4, so a 1280 x 720 image gets a 320 x 180 mask. Faces of 70
  // pixels or fewer give 1, and the mask is then not enlarged.
  const float scale = std::max(static_cast<float>(widest) / kWidestFaceInOwnMask, 1.0f);
  return allocOwnMask(engine, truncateTo(static_cast<float>(imageWidth) / scale),
                      truncateTo(static_cast<float>(imageHeight) / scale), mask);
}

}  // namespace zelvorin::facemask
