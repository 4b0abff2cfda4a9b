#include "qel/alloc.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>

#include "qel/error.h"

namespace zelvorin::qel {
namespace {

constexpr size_t kAlignment = 16;

struct Hooks {
  AllocFunction allocFn = nullptr;
  FreeFunction freeFn = nullptr;
  void* context = nullptr;
};

// Lies just before every block: where it came from, and so where it must go back to.
struct Provenance {
  void* raw;
  FreeFunction freeFn;
  void* context;
};

constexpr size_t kOverhead = sizeof(Provenance) + kAlignment;

// Both are ready before any code of the library runs, and need no clean-up at unload.
constinit std::mutex allocatorMutex;
constinit Hooks hooks;

Provenance obtain(size_t size) {
  std::unique_lock lock(allocatorMutex);
  if (hooks.allocFn != nullptr) return {hooks.allocFn(hooks.context, size), hooks.freeFn, hooks.context};
  lock.unlock();
  return {std::malloc(size), nullptr, nullptr};
}

}  // namespace

void setAllocator(AllocFunction allocFn, FreeFunction freeFn, void* context) {
  const std::lock_guard lock(allocatorMutex);
  hooks = {allocFn, freeFn, context};
}

void* fastMalloc(size_t size) {
  const Provenance provenance = size <= SIZE_MAX - kOverhead ? obtain(size + kOverhead) : Provenance{};
  if (provenance.raw == nullptr) {
    QEL_ERROR(kInsufficientMemory, "QX_Error: Failed to allocate %zu buffers", size + kOverhead);
  }
  void* block = static_cast<std::byte*>(provenance.raw) + sizeof(Provenance);
  size_t space = size + kAlignment;
  std::align(kAlignment, size, block, space);
  new (static_cast<Provenance*>(block) - 1) Provenance(provenance);
  return block;
}

void fastFree(void* block) {
  if (block == nullptr) return;
  const Provenance provenance = static_cast<Provenance*>(block)[-1];
  if (provenance.freeFn == nullptr) {
    std::free(provenance.raw);
    return;
  }
  const std::lock_guard lock(allocatorMutex);
  provenance.freeFn(provenance.context, provenance.raw);
}

}  // namespace zelvorin::qel
