#include "platform/memory_manager.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "platform/address_sanitizer.h"

namespace {

constexpr size_t kAlignment = 16;

// Heads every stretch of the block, free or taken.
struct alignas(kAlignment) Chunk {
  size_t size;  // this header included
  Chunk* nextFree;
};

Chunk* chunkAt(void* base, size_t offset) { return reinterpret_cast<Chunk*>(static_cast<std::byte*>(base) + offset); }

// First fit over a list of free chunks kept in address order, so that neighbours merge when they are freed. It lies at
// the start of the block it manages. All but the bytes handed out are poisoned for the address sanitizer, which
// thereby sees an overrun here as it does on the heap.
class alignas(kAlignment) Manager {
 public:
  [[gnu::no_sanitize_address]] explicit Manager(size_t capacity)
      : capacity_(capacity), firstFree_(chunkAt(this, sizeof(Manager))) {
    firstFree_->size = capacity;
    firstFree_->nextFree = nullptr;
    ASAN_POISON_MEMORY_REGION(firstFree_, capacity_);
  }
  ~Manager() { ASAN_UNPOISON_MEMORY_REGION(chunkAt(this, sizeof(Manager)), capacity_); }

  [[gnu::no_sanitize_address]] void* allocate(size_t size) {
    if (size > capacity_) return nullptr;
    const size_t needed = sizeof(Chunk) + (size + kAlignment - 1) / kAlignment * kAlignment;

    const std::lock_guard lock(mutex_);
    Chunk** link = &firstFree_;
    while (*link != nullptr && (*link)->size < needed) link = &(*link)->nextFree;
    Chunk* chunk = *link;
    if (chunk == nullptr) return nullptr;

    *link = chunk->nextFree;
    if (chunk->size > needed) {
      Chunk* rest = chunkAt(chunk, needed);
      rest->size = chunk->size - needed;
      rest->nextFree = chunk->nextFree;
      chunk->size = needed;
      *link = rest;
    }
    ASAN_UNPOISON_MEMORY_REGION(chunk + 1, size);
    return chunk + 1;
  }

  [[gnu::no_sanitize_address]] void release(void* block) {
    Chunk* chunk = static_cast<Chunk*>(block) - 1;
    const std::lock_guard lock(mutex_);
    ASAN_POISON_MEMORY_REGION(chunk, chunk->size);

    Chunk* before = nullptr;
    Chunk** link = &firstFree_;
    for (; *link != nullptr && *link < chunk; link = &before->nextFree) before = *link;
    chunk->nextFree = *link;
    *link = chunk;
    mergeWithNext(chunk);
    if (before != nullptr) mergeWithNext(before);
  }

 private:
  [[gnu::no_sanitize_address]] static void mergeWithNext(Chunk* chunk) {
    const Chunk* next = chunk->nextFree;
    if (next == nullptr || next != chunkAt(chunk, chunk->size)) return;
    chunk->size += next->size;
    chunk->nextFree = next->nextFree;
  }

  std::mutex mutex_;
  size_t capacity_;
  Chunk* firstFree_;
};

}  // namespace

void* MMemMgrCreate(void* block, size_t size) {
  if (block == nullptr || std::align(kAlignment, sizeof(Manager) + sizeof(Chunk), block, size) == nullptr) {
    return nullptr;
  }
  return new (block) Manager((size - sizeof(Manager)) / kAlignment * kAlignment);
}

void MMemMgrDestroy(void* manager) {
  if (manager != nullptr) static_cast<Manager*>(manager)->~Manager();
}

void* MMemAlloc(void* manager, size_t size) {
  return manager != nullptr ? static_cast<Manager*>(manager)->allocate(size) : std::malloc(size != 0 ? size : 1);
}

void MMemFree(void* manager, void* block) {
  if (manager == nullptr) {
    std::free(block);
  } else if (block != nullptr) {
    static_cast<Manager*>(manager)->release(block);
  }
}

void MMemCpy(void* destination, const void* source, size_t size) {
  if (size != 0) std::memmove(destination, source, size);
}

void MMemSet(void* destination, int value, size_t size) {
  if (size != 0) std::memset(destination, value, size);
}
