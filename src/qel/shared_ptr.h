#pragma once

#include <memory>
#include <utility>

#include "qel/alloc.h"

namespace zelvorin::qel {

// What the toolkit's factories return. Copies share the object, on any thread; the last one destroys it.
template <typename T>
using SharedPtr = std::shared_ptr<T>;

// Places the object and its count in fastMalloc memory.
template <typename T, typename... Args>
SharedPtr<T> makeShared(Args&&... args) {
  return std::allocate_shared<T>(Allocator<T>(), std::forward<Args>(args)...);
}

}  // namespace zelvorin::qel
