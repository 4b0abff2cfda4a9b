/*
 * Paints filled and fading shapes by testing the pixels of a bounding area one by one. Discs, half
 * discs and ellipses share one walk over a clipped disc, which hands each pixel and its squared
 * distance to a visitor. The shapes given by three points first derive centre, radii and foci from
 * them, and then narrow the disc to a half, to the ellipse or to both. Shapes without extent are
 * turned away before any division by a radius. Polygons are filled row by row from sorted edge
 * crossings instead.
 */
#include "facemask/ops/geometry/shapes.h"

#include "facemask/core/mask_math.h"
#include "facemask/ops/pixels.h"

namespace zelvorin::facemask {
namespace {

// Calls visit(pixel, squared distance from the centre) for the part of the disc inside the mask.
template <typename Visit>
void forEachInDisc(const MaskMatrix& mask, Point centre, int64_t radius, Visit visit) {
  // Limits the radius to 32 bits so that its square and the sums with the centre below fit 64
  // bits.
  radius = saturate<int32_t>(radius);
  const ImageRect around = {clampToEnd(centre.x - radius, mask.width), clampToEnd(centre.y - radius, mask.height),
                            clampToEnd(centre.x + radius + 1, mask.width),
                            clampToEnd(centre.y + radius + 1, mask.height)};
  forEachPixel(around, [&](int x, int y) {
    const int64_t squared = squaredLength(Point{x, y} - centre);
    if (squared <= radius * radius) visit(Point{x, y}, squared);
  });
}

// Does no bounds check. The pixels come from forEachInDisc, which has clipped them to the mask.
void paint(const MaskMatrix& mask, Point pixel, uint8_t value) { mask.row(pixel.y)[pixel.x] = value; }

// An ellipse held as its centre, two semi-axes and the vector to one focus. The radii are computed
// from centre_, so it has to stay declared before them. A flat shape gets no focus, which is why
// callers test isFlat() before they ask withinFocalSum().
class Ellipse {
 public:
  explicit Ellipse(const ThreePoints& points)
      : points_(points),
        centre_(midpoint(points[0], points[2])),
        axisRadius_(wholeLength(points[0] - centre_)),
        sideRadius_(wholeLength(points[1] - centre_)) {
    if (isFlat()) return;
    // The foci lie on the longer axis. Points (0, 0), (5, 3) and (10, 0) give centre (5, 0) and
    // radii 5 and 3, so focal is 4 and the foci are (1, 0) and (9, 0).
    const Point longAxis = points[sideRadius_ > axisRadius_ ? 1 : 0] - centre_;
    const int64_t focal = maskIsqrt32(static_cast<uint32_t>(longRadius() * longRadius() - shortRadiusSquared()));
    toFocus_ = {static_cast<int>(longAxis.x * focal / longRadius()),
                static_cast<int>(longAxis.y * focal / longRadius())};
  }

  Point centre() const { return centre_; }
  int64_t axisRadius() const { return axisRadius_; }
  int64_t longRadius() const { return std::max(axisRadius_, sideRadius_); }
  int64_t shortRadiusSquared() const { return std::min(axisRadius_ * axisRadius_, sideRadius_ * sideRadius_); }
  bool isFlat() const { return axisRadius_ == 0 || sideRadius_ == 0; }
  bool isRound() const { return axisRadius_ == sideRadius_; }

  bool withinFocalSum(Point pixel) const {
    return wholeLength(pixel - (centre_ + toFocus_)) + wholeLength(pixel - (centre_ - toFocus_)) <= 2 * longRadius();
  }
  // A pixel closer than the shorter radius lies in the ellipse anyway, which saves the two square
  // roots of the focal test.
  bool halfHolds(Point pixel, int64_t squared) const { return squared < shortRadiusSquared() || withinFocalSum(pixel); }

  // Visits the half of the disc around the centre that lies on the middle point's side.
  template <typename Visit>
  void forEachInHalfDisc(const MaskMatrix& mask, int64_t radius, Visit visit) const {
    const int64_t wanted = sideOf(points_[1]);
    forEachInDisc(mask, centre_, radius, [&](Point pixel, int64_t squared) {
      // The XOR is positive when both values have the same sign and differ. With the axis from (0,
      // 0) to (10, 0) and the middle point (5, 3), wanted is -30: row 1 gives -10 and is visited,
      // row 3 gives -30 and is not. The axis itself gives 0 and is visited only when wanted is
      // positive.
      if ((sideOf(pixel) ^ wanted) > 0) visit(pixel, squared);
    });
  }

 private:
  // The cross product of the axis and the offset. Its sign tells the side, and its size grows with
  // the distance from the axis.
  int64_t sideOf(Point pixel) const {
    const Point axis = points_[2] - points_[0];
    const Point offset = pixel - points_[0];
    return int64_t{offset.x} * axis.y - int64_t{offset.y} * axis.x;
  }

  ThreePoints points_;
  Point centre_;
  int64_t axisRadius_;
  int64_t sideRadius_;
  Point toFocus_;
};

// Paints those pixels of the half disc that the shape holds. The box is that of the whole half disc.
template <typename Holds>
ImageRect drawGradedHalf(const MaskMatrix& mask, const Ellipse& shape, int64_t radius, uint8_t value, Holds holds) {
  constexpr float kFade = 0.6f;
  const Point centre = shape.centre();
  InclusiveRect box = {centre.x, centre.y, centre.x, centre.y};
  shape.forEachInHalfDisc(mask, radius, [&](Point pixel, int64_t squared) {
    growToCover(box, pixel.x, pixel.y);
    if (!holds(pixel, squared)) return;
    // Divides by the radius, so callers must rule out 0. With value 200 and radius 10, a distance
    // of 5 gives 200 * (1 - 0.3) = 140.
    paint(mask, pixel,
          truncateTo<uint8_t>(value * (1 - fastDistance(pixel, centre) * kFade / static_cast<float>(radius))));
  });
  // Turns the inclusive box into one with exclusive ends. The limit matters when the centre lies
  // beyond the mask's right or bottom edge.
  return {box.left, box.top, std::min(box.right + 1, mask.width), std::min(box.bottom + 1, mask.height)};
}

}  // namespace

MaskStatus fillDisc(const MaskMatrix* mask, Point centre, int64_t radius, uint8_t value) {
  if (mask == nullptr) return MaskStatus::kNullArgument;
  forEachInDisc(*mask, centre, radius, [&](Point pixel, int64_t) { paint(*mask, pixel, value); });
  return MaskStatus::kOk;
}

MaskStatus fillHalfDisc(const MaskMatrix* mask, const ThreePoints& points, uint8_t value) {
  if (mask == nullptr) return MaskStatus::kNullArgument;
  const Ellipse shape(points);
  // The middle point only chooses the side here; the radius comes from the axis.
  shape.forEachInHalfDisc(*mask, shape.axisRadius(), [&](Point pixel, int64_t) { paint(*mask, pixel, value); });
  return MaskStatus::kOk;
}

MaskStatus fillEllipse3(const MaskMatrix* mask, const ThreePoints& points, uint8_t value) {
  if (mask == nullptr) return MaskStatus::kNullArgument;
  const Ellipse shape(points);
  if (shape.isFlat()) return MaskStatus::kOk;
  // The disc of the longer radius encloses the ellipse, so it serves as the search area.
  forEachInDisc(*mask, shape.centre(), shape.longRadius(), [&](Point pixel, int64_t squared) {
    if (squared <= shape.shortRadiusSquared() || shape.withinFocalSum(pixel)) paint(*mask, pixel, value);
  });
  return MaskStatus::kOk;
}

MaskStatus fillHalfEllipse(const MaskMatrix* mask, const ThreePoints& points, uint8_t value) {
  if (mask == nullptr) return MaskStatus::kNullArgument;
  const Ellipse shape(points);
  if (shape.isFlat()) return MaskStatus::kOk;
  // With equal radii both foci fall on the centre, and the plain distance test of the half disc
  // does the job without rounded focal distances.
  if (shape.isRound()) return fillHalfDisc(mask, points, value);
  shape.forEachInHalfDisc(*mask, shape.longRadius(), [&](Point pixel, int64_t squared) {
    if (shape.halfHolds(pixel, squared)) paint(*mask, pixel, value);
  });
  return MaskStatus::kOk;
}

MaskStatus drawGradedDisc(const MaskMatrix* mask, Point centre, Point peak, int64_t radius, uint8_t value) {
  return drawGradedDiscTwoPoints(mask, centre, peak, peak, radius, value);
}

MaskStatus drawGradedDiscTwoPoints(const MaskMatrix* mask, Point centre, Point peakA, Point peakB, int64_t radius,
                                   uint8_t value) {
  if (mask == nullptr) return MaskStatus::kNullArgument;
  if (radius <= 0) return MaskStatus::kOk;
  forEachInDisc(*mask, centre, radius, [&](Point pixel, int64_t) {
    // The farther peak decides: with value 200 and radius 10, distances of 3 and 5 give 100.
    const float farther = std::max(fastDistance(pixel, peakA), fastDistance(pixel, peakB));
    paint(*mask, pixel, truncateTo<uint8_t>(value * (1 - farther / static_cast<float>(radius))));
  });
  return MaskStatus::kOk;
}

MaskStatus drawGradedHalfDisc(const MaskMatrix* mask, const ThreePoints& points, uint8_t value, ImageRect* box) {
  if (mask == nullptr || box == nullptr) return MaskStatus::kNullArgument;
  const Ellipse shape(points);
  *box = {};
  if (shape.axisRadius() == 0) return MaskStatus::kOk;
  *box = drawGradedHalf(*mask, shape, shape.axisRadius(), value, [](Point, int64_t) { return true; });
  return MaskStatus::kOk;
}

MaskStatus drawGradedHalfEllipse(const MaskMatrix* mask, const ThreePoints& points, uint8_t value, ImageRect* box) {
  if (mask == nullptr || box == nullptr) return MaskStatus::kNullArgument;
  const Ellipse shape(points);
  *box = {};
  if (shape.isFlat()) return MaskStatus::kOk;
  if (shape.isRound()) return drawGradedHalfDisc(mask, points, value, box);
  *box = drawGradedHalf(*mask, shape, shape.longRadius(), value,
                        [&](Point pixel, int64_t squared) { return shape.halfHolds(pixel, squared); });
  return MaskStatus::kOk;
}

MaskStatus fillPolygonRows(MemHandle mem, Plane<uint8_t> mask, const ImageRect& box, std::span<const Point> corners,
                           uint8_t value) {
  if (corners.empty()) return MaskStatus::kOk;
  Buffer<int64_t> crossings(mem);
  // A row crosses an edge at most once, so one slot for each corner is enough for the appends
  // below.
  RETURN_IF_FAILED(allocated(crossings.reserve(std::ssize(corners))));
  const ImageRect area = clipTo(box, mask.bounds());
  for (int y = area.top; y < area.bottom; ++y) {
    crossings.clear();
    Point previous = corners.back();
    for (const Point corner : corners) {
      const Point edge = std::exchange(previous, corner) - corner;
      // Skips edges with both ends on the same side of the row, among them horizontal ones, which
      // would divide by 0. An edge counts for the rows below its upper end down to and including
      // its lower end, so a corner shared by two edges that continue downwards is counted once.
      if ((corner.y < y) == (corner.y + edge.y < y)) continue;
      // For an edge between (0, 0) and (4, 8), row 6 is crossed at 6 * 4 / 8 = 3.
      crossings.appendReserved(corner.x + (int64_t{y} - corner.y) * edge.x / edge.y);
    }
    std::sort(crossings.begin(), crossings.end());
    // Clamping keeps the pairs intact: a span wholly outside the area shrinks to nothing.
    const auto column = [&](size_t index) { return std::clamp<int64_t>(crossings[index], area.left, area.right); };
    for (size_t i = 0; i + 1 < crossings.size(); i += 2) {
      std::fill(mask.row(y) + column(i), mask.row(y) + column(i + 1), value);
    }
  }
  return MaskStatus::kOk;
}

}  // namespace zelvorin::facemask
