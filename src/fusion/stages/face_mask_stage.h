// The mask of face regions, built beside the other stages from the face rectangles that came with the frame.
#pragma once

#include "fusion/frame.h"
#include "runtime/planar_image.h"

namespace zelvorin::fusion {

// What the detector's engine is created with.
constexpr int kDetectorFaces = 10;
constexpr int kDetectorSizeFactor = 30;
constexpr int kDetectorAllPoses = 1;  // every pose at every size
// Each frame's engine lives on a heap of its own of this size, taken from the frame's memory.
constexpr int64_t kDetectorHeapBytes = 20 << 20;

struct FaceMaskJob {
  MemHandle mem;
  FaceBlock* faces;
  const PlanarImage* image;  // NV12 or NV21
  ImageRect region;          // the part of the image that the mask shows
  const PlanarImage* mask;
};

// What the face-mask thread runs: computeFaceRegionMask.
void faceMaskThreadMain(const FaceMaskJob& job);

// Refines the faces and then builds their mask. Without faces, or when memory runs out, the mask is left as it was.
void computeFaceRegionMask(MemHandle mem, FaceBlock& faces, const PlanarImage& image, ImageRect region,
                           const PlanarImage& mask);

// Has the detector verify the first ten faces. Those that it confirms overwrite the first rectangles of the block, in
// the detector's order. The count stays, so the rest of the rectangles remain as they were, confirmed or not.
void runFaceEngine(FaceBlock& faces, const PlanarImage& image);

// Segments the faces in up to four groups at once, at a reduced size, closes the holes and stretches `region` of the
// result over the mask. A group that lacks memory or a thread adds nothing.
Status buildFaceMask(MemHandle mem, const PlanarImage& image, const ImageRect& region, const FaceBlock& faces,
                     const PlanarImage& mask);

}  // namespace zelvorin::fusion
