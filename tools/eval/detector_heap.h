#pragma once

#include "runtime/memory.h"

namespace zelvorin::eval {

// A heap of its own, of the size that a fused frame gives its face engine. Throws when there is no memory for it.
class DetectorHeap {
 public:
  DetectorHeap();
  MemHandle handle() const { return heap_.handle(); }

 private:
  PrivateHeap heap_;
};

}  // namespace zelvorin::eval
