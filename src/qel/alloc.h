#pragma once

#include <cstddef>
#include <type_traits>
#include <vector>

namespace zelvorin::qel {

using AllocFunction = void* (*)(void* context, size_t size);
using FreeFunction = void (*)(void* context, void* block);

// Installs the hooks behind fastMalloc for the whole process; null hooks mean the heap. Hooks are called one at a
// time. Each block goes back to the hooks that served it, whatever has been installed since.
void setAllocator(AllocFunction allocFn, FreeFunction freeFn, void* context);

// A block aligned to 16 bytes. Never null: running out of memory is fatal.
void* fastMalloc(size_t size);
// A null block is ignored.
void fastFree(void* block);

// Puts a standard container on fastMalloc.
template <typename T>
struct Allocator {
  using value_type = T;

  Allocator() = default;
  template <typename U>
  Allocator(const Allocator<U>&) {}

  T* allocate(size_t count) { return static_cast<T*>(fastMalloc(count * sizeof(T))); }
  void deallocate(T* block, size_t) { fastFree(block); }
  bool operator==(const Allocator&) const = default;
};

template <typename T>
using Vector = std::vector<T, Allocator<T>>;

// Uninitialised scratch that lies on the stack unless it needs more than kStackCount elements.
template <typename T, size_t kStackCount = 4096 / sizeof(T)>
class Scratch {
  static_assert(std::is_trivial_v<T>);

 public:
  explicit Scratch(size_t count)
      : data_(count <= kStackCount ? stack_ : static_cast<T*>(fastMalloc(count * sizeof(T)))) {}
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    if (data_ != stack_) fastFree(data_);
  }

  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](size_t index) { return data_[index]; }
  const T& operator[](size_t index) const { return data_[index]; }

 private:
  alignas(16) T stack_[kStackCount];
  T* data_;
};

}  // namespace zelvorin::qel
