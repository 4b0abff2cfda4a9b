// Resizes and moves of 8-bit matrices.
#pragma once

#include <cstdint>

#include "facemask/core/matrix.h"
#include "facemask/core/point.h"

namespace zelvorin::facemask {

// To the destination's size, with the top-left pixels aligned, in steps of 1/128 pixel or with "Q8" of 1/256. The
// first is for one channel, the others for three. Nothing happens when a matrix is empty or has too few channels.
void resizeMatrixBilinear(const MaskMatrix& source, const MaskMatrix& destination);
void resizeMatrixBilinear3(const MaskMatrix& source, const MaskMatrix& destination);
void resizeMatrixBilinear3Q8(const MaskMatrix& source, const MaskMatrix& destination);

// Copies what fits into the destination's top-left corner, and fills the rest.
MaskStatus padOrCropMatrix(const MaskMatrix* destination, const MaskMatrix* source, uint8_t fill);

// These two work in place on one channel, and leave 0 where nothing arrives.
MaskStatus shiftMatrix(MemHandle mem, const MaskMatrix* mask, int64_t dx, int64_t dy);
// Enlarges by a positive factor about `centre`, which ends up at centre + offset.
MaskStatus zoomMatrix(MemHandle mem, const MaskMatrix* mask, Point centre, Point offset, float factor);

}  // namespace zelvorin::facemask
