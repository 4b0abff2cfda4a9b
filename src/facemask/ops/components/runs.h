// Cuts thin strokes out of an 8-bit mask. A run is a maximal stretch of 255 along a row or a column.
#pragma once

#include "facemask/core/face_list.h"
#include "facemask/core/matrix.h"

namespace zelvorin::facemask {

// The columns and the first row in which thin strokes may belong to the face.
struct ProtectedZone {
  int left = 0;
  int top = 0;
  int right = 0;  // inclusive
};

// The next three clear along the rows, then along the columns, and spare a run that reaches the last column or row.

// Runs of one pixel, and runs outside the zone that are shorter than `minLength`.
MaskStatus cutThinRuns(const MaskMatrix* mask, const ProtectedZone& zone, int minLength);
// The same on a copy of the source, which may be the destination, with a zone around the face or its landmarks.
MaskStatus cutThinRunsByFace(const MaskMatrix* source, const ImageRect* face, LandmarkSet set, const Point* landmarks,
                             const MaskMatrix* destination);
// Runs of at most `maxLength`.
MaskStatus cutShortRuns(const MaskMatrix* mask, int maxLength);

// Clears every run shorter than `minLength` along the rows. The rectangle only has to be there.
MaskStatus cutShortRowRuns(const MaskMatrix* mask, const ImageRect* face, int minLength);

}  // namespace zelvorin::facemask
