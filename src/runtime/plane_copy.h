#pragma once

#include "runtime/memory.h"

namespace zelvorin::inline runtime {

// Gives `copy` the size and the contents of `plane`, which must not be a view of it.
template <typename T>
Status copyIntoBuffer(std::type_identity_t<Plane<const T>> plane, PlaneBuffer<T>& copy) {
  RETURN_IF_FAILED(copy.allocate(plane.width, plane.height));
  copyPlane(plane, copy.view());
  return Status::kOk;
}

}  // namespace zelvorin::inline runtime
