// Other ways than the seed's to paint a first region of an upright face into an 8-bit mask. Images are three-channel
// matrices of the mask's size. Whatever the coordinates, only pixels of the mask are painted; boxes are not clipped.
#pragma once

#include <array>
#include <cstdint>

#include "facemask/core/matrix.h"
#include "facemask/core/point.h"

namespace zelvorin::facemask {

// Clears the mask and paints the middle two thirds of the face's columns: a band over its top fifth, then the inside of
// a parabola whose vertex is the chin. The box's right side is its last column. A face under 2 wide paints nothing.
void drawFaceParabola(const ImageRect& face, const MaskMatrix& mask, ImageRect& box);

// The same for the lower face within a detector's rectangle.
MaskStatus faceParabolaFromRect(const ImageRect* face, const MaskMatrix* mask, ImageRect* box);

// The same for the face that the dense columns and rows of `source` suggest, which lies at `origin` in the output.
void fitFaceParabolaToMask(Point origin, const MaskMatrix& source, const MaskMatrix& output, ImageRect& box);

// Adds the pixels of the mask's own colour on the neck, below the box, and on the forehead. That is placed by 16 or 95
// landmarks, or for a count of 0 lies above the box; other counts leave it out.
MaskStatus growFaceByColourStats(const MaskMatrix* image, const MaskMatrix* mask, const ImageRect* face,
                                 const ImageRect* box, int64_t landmarkCount, const Point* landmarks);

// Adds a band between the eyes and the nose and a parabola down to the chin, then prunes the mask by colour. The face
// must lie inside the image, clear of its last column and row (else kBadValue).
MaskStatus faceRegionFromLandmarks16(const MaskMatrix* image, const MaskMatrix* mask, const ImageRect* face,
                                     const Point* points16, ImageRect* box);

// From ear to ear, with the chin in the middle.
using JawOutline = std::array<Point, 19>;

// Pulls the outline in by a twentieth on each side, adds what it encloses, then prunes the mask by colour. The face
// only has to be there.
MaskStatus faceRegionFromOutline19(const MaskMatrix* image, const MaskMatrix* mask, const ImageRect* face,
                                   JawOutline* outline, ImageRect* box);

}  // namespace zelvorin::facemask
