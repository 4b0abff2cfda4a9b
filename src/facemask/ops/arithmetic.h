// Byte-wise arithmetic between 8-bit matrices of one size (else kBadValue, as for a null matrix). The destination may
// be an operand.
#pragma once

#include "facemask/core/matrix.h"

namespace zelvorin::facemask {

// On one channel. Sums and differences wrap around.
MaskStatus matrixSubtractBytes(const MaskMatrix* a, const MaskMatrix* b, const MaskMatrix* destination);
MaskStatus matrixAddBytes(const MaskMatrix* a, const MaskMatrix* b, const MaskMatrix* destination);
MaskStatus matrixMinBytes(const MaskMatrix* a, const MaskMatrix* b, const MaskMatrix* destination);

// On every channel.
MaskStatus matrixInvertBytes(const MaskMatrix* source, const MaskMatrix* destination);

}  // namespace zelvorin::facemask
