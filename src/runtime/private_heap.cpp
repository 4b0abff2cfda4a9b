/*
 * Sets up a memory manager inside one block taken from a parent manager. The manager works in that
 * block, so reset destroys it before freeing the block.
 */
#include "platform/memory_manager.h"
#include "runtime/memory.h"

namespace zelvorin::inline runtime {

Status PrivateHeap::create(int64_t bytes, MemHandle parent) {
  reset();
  block_ = Buffer<uint8_t>(parent);
  RETURN_IF_FAILED(block_.allocate(bytes));
  manager_ = MMemMgrCreate(block_.data(), block_.size());
  return manager_ != nullptr ? Status::kOk : Status::kOutOfMemory;
}

void PrivateHeap::reset() {
  if (manager_ != nullptr) MMemMgrDestroy(std::exchange(manager_, nullptr));
  block_.reset();
}

}  // namespace zelvorin::inline runtime
