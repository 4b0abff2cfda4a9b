#include "runtime/block_cache.h"

#include "platform/memory_manager.h"

namespace zelvorin::inline runtime {
namespace {

constinit thread_local BlockCache* currentCache = nullptr;

}  // namespace

BlockCache::Scope::Scope(BlockCache* cache) : outer_(std::exchange(currentCache, cache)) {}

BlockCache::Scope::~Scope() { currentCache = outer_; }

BlockCache* BlockCache::current() { return currentCache; }

BlockCache::Block BlockCache::take(size_t size) {
  constexpr size_t kManagerBytes = 4096;  // room for a manager's own records
  const Scope slabsComeFromTheHeap(nullptr);
  const std::lock_guard lock(mutex_);
  // Always trying the first slabs first keeps the touched pages few.
  for (PrivateHeap& slab : slabs_) {
    const auto slabBytes = static_cast<int64_t>(std::max(kSlabBytes, size + kManagerBytes));
    if (slab.handle() == nullptr && failed(slab.create(slabBytes))) break;
    if (void* bytes = MMemAlloc(slab.handle(), size)) {
      ++blocksOut_;
      return {slab.handle(), bytes};
    }
  }
  return {};
}

void BlockCache::giveBack(const Block& block) {
  MMemFree(block.slab, block.bytes);
  --blocksOut_;
}

}  // namespace zelvorin::inline runtime
