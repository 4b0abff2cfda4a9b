#include "runtime/memory.h"

#include "platform/memory_manager.h"

namespace zelvorin::inline runtime {

void* allocateBlock(MemHandle mem, int64_t count, size_t elementSize) {
  if (count < 0 || static_cast<size_t>(count) > kMaxBlockBytes / elementSize) return nullptr;
  return MMemAlloc(mem, static_cast<size_t>(count) * elementSize);
}

void freeBlock(MemHandle mem, void* block) {
  if (block != nullptr) MMemFree(mem, block);
}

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
