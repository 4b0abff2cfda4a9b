/*
 * Creates the private heap at the fused frame's size and turns a failure into an exception.
 */
#include "tools/eval/detector_heap.h"

#include <stdexcept>

#include "fusion/stages/face_mask_stage.h"

namespace zelvorin::eval {

DetectorHeap::DetectorHeap() {
  if (failed(heap_.create(fusion::kDetectorHeapBytes))) throw std::runtime_error("no memory for the face engine");
}

}  // namespace zelvorin::eval
