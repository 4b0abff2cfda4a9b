// Segments the faces of a batch call, each with what its slot in the engine remembers.
#pragma once

#include "facemask/engine.h"
#include "facemask/ops/region/region_mask.h"

namespace zelvorin::facemask {

// Merges the region of each face from `first` to `last`, inclusive, into its own record, which covers the whole image
// at a smaller size, and updates the slot of that number. The faces are normalised, in the pixels of the image. It
// stops at the first face that fails.
MaskStatus processFaceSlots(MemHandle mem, FaceMaskEngine* engine, const MaskFaceList* faces,
                            const FaceMaskImage* image, int first, int last, const RegionMask* records);

struct FaceSlotsJob {
  MemHandle mem = kHeap;
  FaceMaskEngine* engine = nullptr;
  const MaskFaceList* faces = nullptr;
  const RegionMask* records = nullptr;
  const FaceMaskImage* image = nullptr;
  int first = 0;
  int last = 0;
  MaskStatus result = MaskStatus::kOk;
};

// The thread routine of a FaceSlotsJob. An engine serves one job at a time.
void* faceSlotsThreadMain(void* job);

// The landmark mode, which remembers nothing: merges the region of a face with 95 landmarks, given in the pixels of a
// frame or a kYcc image, into the record.
MaskStatus processFace95(MemHandle mem, FaceMaskEngine* engine, const FaceCropInfo* face, const FaceMaskImage* image,
                         const RegionMask* record);

}  // namespace zelvorin::facemask
