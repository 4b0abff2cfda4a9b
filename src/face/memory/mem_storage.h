// A chain of equal blocks that is handed out front to back and given back all at once. A child storage borrows its
// blocks from its parent, so that temporary work reuses them.
#pragma once

#include <cstdint>
#include <memory>

#include "runtime/memory.h"

namespace zelvorin::face {

// The head of a block.
struct MemBlock {
  MemBlock* previous = nullptr;
  MemBlock* next = nullptr;
};

struct MemStorage {
  static constexpr int32_t kDefaultBlockSize = 8064;
  static constexpr int32_t kAlignment = 8;

  uint32_t signature = 0x42890000;
  MemBlock* bottom = nullptr;
  MemBlock* top = nullptr;  // the block in use; spare ones may follow it
  MemStorage* parent = nullptr;
  int32_t blockSize = kDefaultBlockSize;
  int32_t freeSpace = 0;  // bytes at the end of the top block

  int32_t usableBytes() const { return blockSize - static_cast<int32_t>(sizeof(MemBlock)); }
  // These need a top block.
  uint8_t* freeStart() const { return reinterpret_cast<uint8_t*>(top) + blockSize - freeSpace; }
  void setFreeStart(const uint8_t* start) {
    freeSpace = (freeSpace - static_cast<int32_t>(start - freeStart())) & -kAlignment;
  }
};

// A block size of 0 or less means the default. Null when memory runs out.
MemStorage* createMemStorage(int32_t blockSize, MemHandle mem);
MemStorage* createChildMemStorage(MemStorage* parent, MemHandle mem);

// Moves on to an empty block: a spare one, one of the parent's, or a new one.
Status growMemStorage(MemStorage* storage, MemHandle mem);

// Null when `size` exceeds a block or memory runs out.
void* memStorageAlloc(MemStorage& storage, int32_t size, MemHandle mem);

// Frees all blocks, or returns them to the parent.
Status clearMemStorage(MemStorage* storage, MemHandle mem);
Status releaseMemStorage(MemStorage** holder, MemHandle mem);

struct MemStorageDeleter {
  MemHandle mem = kHeap;
  void operator()(MemStorage* storage) const { static_cast<void>(releaseMemStorage(&storage, mem)); }
};
using OwnedStorage = std::unique_ptr<MemStorage, MemStorageDeleter>;

}  // namespace zelvorin::face
