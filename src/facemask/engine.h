// The face-mask engine: turns the faces of a frame into a mask of reduced size on which they are 255.
#pragma once

#include <cstdint>
#include <memory>

#include "facemask/core/face_list.h"
#include "facemask/core/image.h"
#include "facemask/core/mask_buffer.h"

namespace zelvorin::facemask {

// An engine serves one call at a time. Engines share nothing, so several may work on one frame at once.
struct FaceMaskEngine;

// Only the batch path has work for the engine's threads, and does without them too.
enum class EngineWorkers { kOwn, kNone };

// `*engine` is written on success only. kOutOfMemory also when the engine's workers cannot be started.
MaskStatus FaceMaskEngine_Create(MemHandle mem, FaceMaskEngine** engine, EngineWorkers workers = EngineWorkers::kOwn);
// A null engine is ignored.
void FaceMaskEngine_Destroy(FaceMaskEngine* engine);

struct FaceMaskEngineDeleter {
  void operator()(FaceMaskEngine* engine) const { FaceMaskEngine_Destroy(engine); }
};
using OwnedFaceMaskEngine = std::unique_ptr<FaceMaskEngine, FaceMaskEngineDeleter>;

// Clears the mask and merges the region of every face into it. A face that fails does not stop the others; the result
// is then the code of the last one that did.
//
// The mask must be smaller than the image by the same whole factor both ways. One without data gets a buffer in which
// the widest face is about 70 pixels wide; the engine owns it until it allocates the next one or ends.
MaskStatus FaceMaskEngine_ProcessFaces(FaceMaskEngine* engine, const FaceMaskImage* image, const MaskFaceList* faces,
                                       MaskBuffer* mask);

}  // namespace zelvorin::facemask
