// Discs, ellipses and polygons painted into an 8-bit mask. All are clipped to it.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "facemask/core/matrix.h"
#include "facemask/core/point.h"

namespace zelvorin::facemask {

// The first and the last point are the ends of one axis. The distance of the middle one from their midpoint is the
// other semi-axis. A half shape is the half on its side, without the line through it that is parallel to the axis.
using ThreePoints = std::array<Point, 3>;

MaskStatus fillDisc(const MaskMatrix* mask, Point centre, int64_t radius, uint8_t value);
MaskStatus fillHalfDisc(const MaskMatrix* mask, const ThreePoints& points, uint8_t value);
// An ellipse with an axis of length 0 paints nothing. Its focal distances are rounded down, so it comes out plump.
MaskStatus fillEllipse3(const MaskMatrix* mask, const ThreePoints& points, uint8_t value);
MaskStatus fillHalfEllipse(const MaskMatrix* mask, const ThreePoints& points, uint8_t value);

// Discs that fade from `value` to 0 over one radius from the peak, or from the farther of two. They write their zeros
// too. A radius of 0 paints nothing.
MaskStatus drawGradedDisc(const MaskMatrix* mask, Point centre, Point peak, int64_t radius, uint8_t value);
MaskStatus drawGradedDiscTwoPoints(const MaskMatrix* mask, Point centre, Point peakA, Point peakB, int64_t radius,
                                   uint8_t value);

// Half shapes that fade from `value` at the centre to 0.4 of it at the longer radius. The box holds the centre and
// all that is painted; it is empty for a shape with an axis of length 0.
MaskStatus drawGradedHalfDisc(const MaskMatrix* mask, const ThreePoints& points, uint8_t value, ImageRect* box);
MaskStatus drawGradedHalfEllipse(const MaskMatrix* mask, const ThreePoints& points, uint8_t value, ImageRect* box);

// Fills the part of a polygon that lies in the box, by the even-odd rule. The polygon's top row is left out.
MaskStatus fillPolygonRows(MemHandle mem, Plane<uint8_t> mask, const ImageRect& box, std::span<const Point> corners,
                           uint8_t value);

}  // namespace zelvorin::facemask
