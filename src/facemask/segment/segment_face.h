#pragma once

#include "facemask/core/face_list.h"
#include "facemask/core/matrix.h"

namespace zelvorin::facemask {

enum class SegmentMode {
  kPerFrame = 0,  // adds the neck by colour and a soft forehead; takes kPacked422 only
  kBatch = 1,     // gives 0 and 255 only; takes kBgr too
};

// Replaces the mask, which has the size of the crop, by the face's region: a seed of sure pixels, extended by a graph
// cut and cleaned up. After a failure the mask holds what the stages before it wrote. Any thread may call.
//
// kDegenerate when no seed is left, as in a crop of one flat colour.
MaskStatus segmentFace(MemHandle mem, const FaceMaskImage* image, const FaceCropInfo* face, MaskMatrix* mask,
                       SegmentMode mode);

}  // namespace zelvorin::facemask
