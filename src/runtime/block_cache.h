#pragma once

#include <array>
#include <atomic>
#include <mutex>

#include "runtime/memory.h"

namespace zelvorin::inline runtime {

// Keeps the memory of one frame's large blocks for the next frame. The heap hands such blocks back to the system when
// they are freed, and touching fresh pages then costs more than all the work done in them.
//
// Stages need not know of it: while a Scope is open, large kHeap allocations of that thread, and of the workers and
// tasks it starts, come from the cache. They may be freed on any thread at any time before the cache is destroyed.
class BlockCache {
 public:
  class Scope {
   public:
    // A null cache means the plain heap.
    explicit Scope(BlockCache* cache);
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope();

   private:
    BlockCache* outer_;
  };

  struct Block {
    MemHandle slab = kHeap;
    void* bytes = nullptr;
  };

  ~BlockCache() { assert(blocksOut_ == 0); }

  // The cache of the calling thread's innermost Scope, or null.
  static BlockCache* current();

  // No bytes when the cache is full or cannot grow.
  Block take(size_t size);
  void giveBack(const Block& block);

 private:
  static constexpr size_t kSlabBytes = size_t{32} << 20;
  static constexpr size_t kMaxSlabs = 12;

  std::mutex mutex_;
  std::array<PrivateHeap, kMaxSlabs> slabs_;  // made as needed, in order
  std::atomic<int> blocksOut_ = 0;
};

}  // namespace zelvorin::inline runtime
