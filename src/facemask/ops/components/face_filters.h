// Removes from an 8-bit mask what lies badly against a face rectangle. All matrices have one size (else kBadValue).
#pragma once

#include "facemask/core/matrix.h"

namespace zelvorin::facemask {

struct ColumnSpan {
  int first = 0;
  int last = 0;
};

// These two first cut the row runs shorter than 7 out of `mask` itself, and give kNoComponent when nothing is left.

// The destination is the mask as it came, less the components beside the face and the small ones high up. `largest`
// spans the largest of the others, or reaches from 0 to the width.
MaskStatus filterComponentsByFace(MemHandle mem, const MaskMatrix& mask, const ImageRect& face,
                                  const MaskMatrix& destination, ColumnSpan& largest);

// The destination is the mask less the components that are huge, high up, far off the face's axis or not almost wholly
// inside `columns`. Those that are only somewhat off the axis lose their dark side, in the mask too.
MaskStatus filterComponentsSplit(MemHandle mem, const MaskMatrix& mask, const MaskMatrix& grey, const ImageRect& face,
                                 const MaskMatrix& destination, ColumnSpan columns);

// The output is the mask less the rows above the point where it widens again over the forehead, and less the narrow
// runs up there.
MaskStatus cutMaskAboveFace(const MaskMatrix* mask, const ImageRect* face, const MaskMatrix* output);

}  // namespace zelvorin::facemask
