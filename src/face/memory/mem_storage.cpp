#include "face/memory/mem_storage.h"

#include "face/memory/face_arena.h"
#include "runtime/numeric.h"

namespace zelvorin::face {
namespace {

// Links a block in after `previous`, or as the only one.
void insertBlock(MemStorage& storage, MemBlock* previous, MemBlock* block) {
  *block = {previous, previous != nullptr ? previous->next : nullptr};
  if (block->next != nullptr) block->next->previous = block;
  (previous != nullptr ? previous->next : storage.bottom) = block;
}

// Lets the parent grow, and cuts out the block that it moved on to.
MemBlock* borrowBlock(MemStorage& parent, MemHandle mem) {
  MemBlock* const top = parent.top;
  const int32_t freeSpace = parent.freeSpace;
  if (failed(growMemStorage(&parent, mem))) return nullptr;
  MemBlock* block = std::exchange(parent.top, top);
  parent.freeSpace = freeSpace;
  (top != nullptr ? top->next : parent.bottom) = block->next;
  if (block->next != nullptr) block->next->previous = top;
  return block;
}

MemBlock* newBlock(const MemStorage& storage, MemHandle mem) {
  if (storage.usableBytes() < 0) return nullptr;
  return static_cast<MemBlock*>(alignedAlloc32(static_cast<uint32_t>(storage.blockSize), mem));
}

void returnBlocks(MemBlock* block, MemStorage& parent) {
  MemBlock* previous = parent.top;
  while (block != nullptr) {
    MemBlock* next = block->next;
    insertBlock(parent, previous, block);
    previous = std::exchange(block, next);
  }
  if (parent.top == nullptr && parent.bottom != nullptr) {
    parent.top = parent.bottom;
    parent.freeSpace = parent.usableBytes();
  }
}

void freeBlocks(MemBlock* block, MemHandle mem) {
  while (block != nullptr) {
    void* held = std::exchange(block, block->next);
    alignedFree32(&held, mem);
  }
}

}  // namespace

MemStorage* createMemStorage(int32_t blockSize, MemHandle mem) {
  if (blockSize > static_cast<int32_t>(kMaxAlignedBytes)) return nullptr;
  void* block = alignedAlloc32(sizeof(MemStorage), mem);
  if (block == nullptr) return nullptr;
  return new (block) MemStorage{.blockSize = blockSize > 0 ? alignUp(blockSize, MemStorage::kAlignment)
                                                           : MemStorage::kDefaultBlockSize};
}

MemStorage* createChildMemStorage(MemStorage* parent, MemHandle mem) {
  MemStorage* child = parent != nullptr ? createMemStorage(parent->blockSize, mem) : nullptr;
  if (child != nullptr) child->parent = parent;
  return child;
}

Status growMemStorage(MemStorage* storage, MemHandle mem) {
  if (storage == nullptr) return Status::kBadArgument;
  MemBlock* block = storage->top != nullptr ? storage->top->next : nullptr;
  if (block == nullptr) {
    block = storage->parent != nullptr ? borrowBlock(*storage->parent, mem) : newBlock(*storage, mem);
    if (block == nullptr) return Status::kOutOfMemory;
    insertBlock(*storage, storage->top, block);
  }
  storage->top = block;
  storage->freeSpace = storage->usableBytes();
  return Status::kOk;
}

void* memStorageAlloc(MemStorage& storage, int32_t size, MemHandle mem) {
  if (size < 0 || size > storage.usableBytes()) return nullptr;
  if ((storage.top == nullptr || storage.freeSpace < size) && failed(growMemStorage(&storage, mem))) return nullptr;
  uint8_t* start = storage.freeStart();
  storage.setFreeStart(start + size);
  return start;
}

Status clearMemStorage(MemStorage* storage, MemHandle mem) {
  if (storage == nullptr) return Status::kBadArgument;
  if (storage->parent != nullptr) {
    returnBlocks(storage->bottom, *storage->parent);
  } else {
    freeBlocks(storage->bottom, mem);
  }
  storage->bottom = storage->top = nullptr;
  storage->freeSpace = 0;
  return Status::kOk;
}

Status releaseMemStorage(MemStorage** holder, MemHandle mem) {
  if (holder == nullptr) return Status::kBadArgument;
  MemStorage* storage = std::exchange(*holder, nullptr);
  if (storage == nullptr) return Status::kOk;
  RETURN_IF_FAILED(clearMemStorage(storage, mem));
  void* record = storage;
  alignedFree32(&record, mem);
  return Status::kOk;
}

}  // namespace zelvorin::face
