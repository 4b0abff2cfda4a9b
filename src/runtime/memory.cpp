/*
 * Allocates and frees blocks under a platform manager or on kHeap, where large requests try the
 * current BlockCache first. Each kHeap block is preceded by a Source that records its origin, so
 * freeBlock returns it to the right place whichever cache is current by then.
 */
#include "runtime/memory.h"

#include "platform/address_sanitizer.h"
#include "platform/memory_manager.h"
#include "runtime/block_cache.h"

namespace zelvorin::inline runtime {
namespace {

// The heap keeps smaller blocks warm by itself.
constexpr size_t kLeastCachedBytes = size_t{32} << 10;

// Lies before every kHeap block.
struct alignas(16) Source {
  BlockCache* cache;  // null for the plain heap
  MemHandle slab;
};

}  // namespace

void* allocateBytes(MemHandle mem, size_t size) {
  if (size > kMaxBlockBytes) return nullptr;
  if (mem != kHeap) return MMemAlloc(mem, size);

  BlockCache* cache = size >= kLeastCachedBytes ? BlockCache::current() : nullptr;
  BlockCache::Block block = cache != nullptr ? cache->take(sizeof(Source) + size) : BlockCache::Block{};
  if (block.bytes == nullptr) {
    // The block now comes from the plain heap, and the header must say so, or freeBlock would give
    // it to the cache.
    cache = nullptr;
    block.bytes = MMemAlloc(kHeap, sizeof(Source) + size);
    if (block.bytes == nullptr) return nullptr;
  }
  auto* source = new (block.bytes) Source{cache, block.slab};
  ASAN_POISON_MEMORY_REGION(source, sizeof(Source));
  return source + 1;
}

void* allocateBlock(MemHandle mem, int64_t count, size_t elementSize) {
  // Dividing the limit avoids a product that could overflow.
  if (count < 0 || static_cast<size_t>(count) > kMaxBlockBytes / elementSize) return nullptr;
  return allocateBytes(mem, static_cast<size_t>(count) * elementSize);
}

void freeBlock(MemHandle mem, void* block) {
  if (block == nullptr) return;
  if (mem != kHeap) {
    MMemFree(mem, block);
    return;
  }
  Source* source = static_cast<Source*>(block) - 1;
  ASAN_UNPOISON_MEMORY_REGION(source, sizeof(Source));
  if (source->cache != nullptr) {
    source->cache->giveBack({source->slab, source});
  } else {
    MMemFree(kHeap, source);
  }
}

}  // namespace zelvorin::inline runtime
