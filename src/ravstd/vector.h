/*
 * Gives this namespace its own name for the toolkit's vector.
 */
#pragma once

#include "qel/alloc.h"

namespace zelvorin::ravstd {

template <typename T>
using vector = qel::Vector<T>;

}  // namespace zelvorin::ravstd
