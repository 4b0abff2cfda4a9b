// The owners of memory. Outside the qel toolkit, whose allocator is fatal, everything the library allocates comes
// through here, and running out is a status, never an exception.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

#include "runtime/plane.h"
#include "runtime/status.h"

namespace zelvorin::inline runtime {

// A memory manager of the platform.
using MemHandle = void*;
constexpr MemHandle kHeap = nullptr;

// No single block is larger, so a byte offset into any block fits 32 bits.
constexpr size_t kMaxBlockBytes = INT32_MAX;

// Uninitialised memory for `count` elements; null when there is no room or the count is negative or too large.
void* allocateBlock(MemHandle mem, int64_t count, size_t elementSize = 1);
// The same by bytes. With freeBlock it makes the hooks that put the toolkit under a manager.
void* allocateBytes(MemHandle mem, size_t size);
// A null block is ignored.
void freeBlock(MemHandle mem, void* block);

// An array of plain values that can also grow.
template <typename T>
class Buffer {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  Buffer() = default;
  explicit Buffer(MemHandle mem) : mem_(mem) {}
  Buffer(Buffer&& other) noexcept { swap(other); }
  Buffer& operator=(Buffer&& other) noexcept {
    Buffer(std::move(other)).swap(*this);
    return *this;
  }
  ~Buffer() { freeBlock(mem_, data_); }

  // Replaces the contents by `count` uninitialised elements. The block is kept when it is large enough.
  Status allocate(int64_t count) {
    clear();
    RETURN_IF_FAILED(reserve(count));
    size_ = static_cast<size_t>(count);
    return Status::kOk;
  }

  // Replaces the contents by `count` copies of `value`.
  Status assign(int64_t count, const T& value) {
    RETURN_IF_FAILED(allocate(count));
    std::fill(begin(), end(), value);
    return Status::kOk;
  }

  // Makes room for `count` elements and keeps the contents, also on failure.
  Status reserve(int64_t count) {
    if (count >= 0 && static_cast<size_t>(count) <= capacity_) return Status::kOk;
    T* larger = static_cast<T*>(allocateBlock(mem_, count, sizeof(T)));
    if (larger == nullptr) return Status::kOutOfMemory;
    std::copy(begin(), end(), larger);
    freeBlock(mem_, std::exchange(data_, larger));
    capacity_ = static_cast<size_t>(count);
    return Status::kOk;
  }

  Status append(T value) {
    if (size_ == capacity_) RETURN_IF_FAILED(reserve(std::max<int64_t>(16, 2 * static_cast<int64_t>(size_))));
    appendReserved(value);
    return Status::kOk;
  }

  // For callers that have reserved the room.
  void appendReserved(const T& value) {
    assert(size_ < capacity_);
    data_[size_++] = value;
  }

  void truncate(size_t count) { size_ = std::min(size_, count); }
  void clear() { size_ = 0; }
  // Gives the block back.
  void reset() { *this = Buffer(mem_); }

  size_t size() const { return size_; }
  int count() const { return static_cast<int>(size_); }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T* begin() { return data_; }
  const T* begin() const { return data_; }
  T* end() { return data_ + size_; }
  const T* end() const { return data_ + size_; }
  T& operator[](size_t index) {
    assert(index < size_);
    return data_[index];
  }
  const T& operator[](size_t index) const {
    assert(index < size_);
    return data_[index];
  }

  void swap(Buffer& other) noexcept {
    std::swap(mem_, other.mem_);
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

 private:
  MemHandle mem_ = kHeap;
  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// A two-dimensional array whose rows have no padding.
template <typename T>
class PlaneBuffer {
 public:
  PlaneBuffer() = default;
  explicit PlaneBuffer(MemHandle mem) : elements_(mem) {}

  // The elements are uninitialised.
  Status allocate(int width, int height) {
    width_ = height_ = 0;
    if (width < 0 || height < 0) return Status::kBadArgument;
    RETURN_IF_FAILED(elements_.allocate(int64_t{width} * height));
    width_ = width;
    height_ = height;
    return Status::kOk;
  }

  Status assign(int width, int height, const T& value) {
    RETURN_IF_FAILED(allocate(width, height));
    std::fill(elements_.begin(), elements_.end(), value);
    return Status::kOk;
  }

  int width() const { return width_; }
  int height() const { return height_; }
  T* data() { return elements_.data(); }
  const T* data() const { return elements_.data(); }
  T* row(int y) { return view().row(y); }
  const T* row(int y) const { return view().row(y); }
  Plane<T> view() { return {data(), width_, height_}; }
  Plane<const T> view() const { return {data(), width_, height_}; }

 private:
  Buffer<T> elements_;
  int width_ = 0;
  int height_ = 0;
};

// Constructs one object under a manager; null when there is no room.
template <typename T, typename... Args>
T* createObject(MemHandle mem, Args&&... args) {
  void* block = allocateBlock(mem, 1, sizeof(T));
  return block != nullptr ? new (block) T(std::forward<Args>(args)...) : nullptr;
}

template <typename T>
void destroyObject(MemHandle mem, T* object) {
  if (object == nullptr) return;
  object->~T();
  freeBlock(mem, object);
}

struct ObjectDeleter {
  MemHandle mem = kHeap;
  template <typename T>
  void operator()(T* object) const {
    destroyObject(mem, object);
  }
};

template <typename T>
using Owned = std::unique_ptr<T, ObjectDeleter>;

// Null when there is no room.
template <typename T, typename... Args>
Owned<T> makeOwned(MemHandle mem, Args&&... args) {
  return Owned<T>(createObject<T>(mem, std::forward<Args>(args)...), ObjectDeleter{mem});
}

// A memory manager over a block of its own. It must outlive everything allocated under it.
class PrivateHeap {
 public:
  PrivateHeap() = default;
  PrivateHeap(const PrivateHeap&) = delete;
  PrivateHeap& operator=(const PrivateHeap&) = delete;
  ~PrivateHeap() { reset(); }

  // Takes the block from `parent`.
  Status create(int64_t bytes, MemHandle parent = kHeap);
  void reset();
  MemHandle handle() const { return manager_; }

 private:
  Buffer<uint8_t> block_;
  MemHandle manager_ = nullptr;
};

}  // namespace zelvorin::inline runtime
