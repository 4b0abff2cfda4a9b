/*
 * Paints rough face regions into an 8-bit mask from a rectangle, an earlier mask, landmarks or a
 * jaw outline. All painting goes through paintWhere, which clips to the mask and sets kFace
 * without clearing anything, so successive shapes add up. The parabola functions end in
 * drawFaceParabola, which clears the mask first; the landmark and outline functions keep what the
 * mask holds and prune the sum by colour. growFaceByColourStats needs a painted mask, since it
 * takes the colour from there.
 */
#include "facemask/variants/face_regions.h"

#include <cstdlib>

#include "facemask/core/face_list.h"
#include "facemask/ops/colour/colour_models.h"
#include "facemask/ops/colour/colour_stats.h"
#include "facemask/ops/pixels.h"
#include "runtime/numeric.h"

namespace zelvorin::facemask {
namespace {

constexpr int kGentlePruning = 1;

template <typename Inside>
void paintWhere(const MaskMatrix& mask, const ImageRect& rect, Inside inside) {
  forEachPixel(clipTo(rect, mask.bounds()), [&](int x, int y) {
    if (inside(x, y)) mask.row(y)[x] = kFace;
  });
}

// The share of a strip's pixels that are face, or that are not, in 16-bit fixed point.
int64_t shareQ16(const MaskMatrix& mask, const ImageRect& strip, bool face) {
  int64_t count = 0;
  forEachPixel(clipTo(strip, mask.bounds()), [&](int x, int y) { count += (mask.row(y)[x] == kFace) == face; });
  // The weight of one pixel is rounded down first: a strip of 3 by 100 gives 65536 / 300 = 218, so
  // a full one comes to 65400.
  return count * (65536 / (int64_t{strip.width()} * strip.height()));
}

// The first position from `first` towards `last` that passes the test; `last` when none before it does.
template <typename Test>
int firstWhere(int first, int last, int step, Test test) {
  // Multiplying by the step makes one comparison serve both directions. The last position is
  // returned untested.
  for (int position = first; (last - position) * step > 0; position += step) {
    if (test(position)) return position;
  }
  return last;
}

// The outermost strips of three columns and rows that hold enough face, each held to a plausible range.
InclusiveRect denseBox(const MaskMatrix& mask) {
  constexpr int kMaxGapsInColumnsQ16 = 52427;     // 0.8
  constexpr int kMinFaceInTopRowsQ16 = 58982;     // 0.9
  constexpr int kMaxGapsInBottomRowsQ16 = 55704;  // 0.85
  const int width = mask.width;
  const int height = mask.height;
  const auto denseColumns = [&](int x) {
    return shareQ16(mask, {x - 1, 0, x + 2, height}, false) <= kMaxGapsInColumnsQ16;
  };
  // At a width of 240 the left side is held to columns 30 to 40 and the right side to 200 to 210,
  // whatever the search finds.
  const int left = std::clamp(firstWhere(1, width / 4 - 1, 1, denseColumns), width / 8, width / 6);
  const int right =
      std::clamp(firstWhere(width - 2, 3 * width / 4 + 1, -1, denseColumns), 5 * width / 6, 7 * width / 8);

  // Rows are judged only between the sides found above, so that background beside the face does
  // not lower their share.
  const auto rowsShare = [&](int y, bool face) { return shareQ16(mask, {left, y - 1, right + 1, y + 2}, face); };
  const int top = firstWhere(1, height / 2 - 1, 1, [&](int y) { return rowsShare(y, true) > kMinFaceInTopRowsQ16; });
  const int bottom = firstWhere(height - 2, 4 * height / 5 + 1, -1,
                                [&](int y) { return rowsShare(y, false) <= kMaxGapsInBottomRowsQ16; });
  return {left, std::clamp(top, truncateTo(0.3 * height), height / 2), right, std::min(bottom, 9 * height / 10)};
}

// The column of the first solid pixel down to just below the middle row, each row searched from `outer` to the middle.
int solidSide(const MaskMatrix& mask, int top, int outer, int inwards, int fallback) {
  for (int y = top; y <= mask.height / 2 + 2; ++y) {
    for (int x = outer; (mask.width / 2 - x) * inwards > 0; x += inwards) {
      if (isSolidAround(mask.plane(), x, y, kFace)) return x;
    }
  }
  return fallback;
}

ImageRect foreheadOf(const ImageRect& face, const ImageRect& box, int64_t landmarkCount, const Point* points) {
  // For a count of 0 the points are not read. With 16, the top is 1.5 times the drop from point 2
  // to point 3 above point 2: rows 100 and 120 give 70. With 95, point 45 is mirrored across point
  // 21.
  switch (landmarkCount) {
    case 0: return {box.left, face.top - face.height() / 5, box.right, box.top};
    case 16:
      return {(points[1].x + points[2].x) / 2, truncateTo(points[2].y - (points[3].y - points[2].y) * 1.5),
              (points[5].x + points[6].x) / 2, points[3].y};
    case 95: return {points[20].x, 2 * points[21].y - points[45].y, points[33].x, points[64].y};
    default: return {};
  }
}

// By the last segment that spans the column, or else by the line through the first two points.
int64_t outlineRowAt(const JawOutline& outline, int x) {
  // A segment spans the column when just one of its ends has an x up to it, so its ends differ in
  // x. Segment 0 is taken untested and may be vertical, hence the check before dividing.
  int segment = 16;
  while (segment > 0 && (outline[segment].x <= x) == (outline[segment + 1].x <= x)) --segment;
  const Point start = outline[segment];
  const Point along = outline[segment + 1] - start;
  return along.x == 0 ? start.y : start.y + (int64_t{x} - start.x) * along.y / along.x;
}

}  // namespace

void drawFaceParabola(const ImageRect& face, const MaskMatrix& mask, ImageRect& box) {
  clearMaskMatrix(mask);
  box = {face.left + face.width() / 6, face.top, face.right - face.width() / 6, face.bottom};
  // The box is already set for the caller. At a width of 1 the axis is the left side, and the
  // curvature would divide by zero.
  if (face.width() < 2) return;
  const int axis = (face.left + face.right) >> 1;
  // The curve meets the face's top at its left side. A face 120 wide and 100 high gives -100 /
  // 3600, or -1820 in fixed point; at the box's left column, 40 from the axis, it lies about 44
  // rows above the bottom.
  const auto curvatureQ16 =
      truncateTo<int64_t>(static_cast<float>(-face.height()) / static_cast<float>(square(face.left - axis)) * 65536.0);
  paintWhere(mask, {box.left, box.top, box.right + 1, box.bottom}, [&](int x, int y) {
    return y < face.top + face.height() / 5 || int64_t{65536} * (y - face.bottom) <= curvatureQ16 * square(x - axis);
  });
}

MaskStatus faceParabolaFromRect(const ImageRect* face, const MaskMatrix* mask, ImageRect* box) {
  if (face == nullptr || mask == nullptr || box == nullptr) return MaskStatus::kNullArgument;
  drawFaceParabola({face->left + face->width() / 6, truncateTo(face->top + 0.4 * face->height()),
                    truncateTo(face->left + 0.85 * face->width()), truncateTo(face->top + 0.85 * face->height())},
                   *mask, *box);
  return MaskStatus::kOk;
}

void fitFaceParabolaToMask(Point origin, const MaskMatrix& source, const MaskMatrix& output, ImageRect& box) {
  if (source.empty()) return drawFaceParabola({}, output, box);
  const int width = source.width;
  const InclusiveRect dense = denseBox(source);
  int left = solidSide(source, dense.top, dense.left, 1, width / 8);
  int right = solidSide(source, dense.top, dense.right, -1, width - width / 8);

  // The side towards which a narrow face leans stays and the other moves: at a width of 200, sides
  // 25 and 100 lean left, so the right one becomes 25 + 120 = 145.
  if (const int minWidth = 3 * width / 5; right - left < minWidth) {
    if ((left + right) / 2 < width / 2) {
      right = left + minWidth;
    } else {
      left = right - minWidth;
    }
  }
  // The face slides towards the middle without changing its width. At a width of 320 the axis is
  // held to 150 to 170, so sides 40 and 236, with axis 138, move right by 12.
  const int axis = (left + right) / 2;
  const int shift = origin.x + std::clamp(axis, 15 * width / 32, 17 * width / 32) - axis;
  drawFaceParabola({left + shift, dense.top + origin.y, right + shift, dense.bottom + origin.y}, output, box);
}

MaskStatus growFaceByColourStats(const MaskMatrix* image, const MaskMatrix* mask, const ImageRect* face,
                                 const ImageRect* box, int64_t landmarkCount, const Point* landmarks) {
  if (face == nullptr || box == nullptr) return MaskStatus::kNullArgument;
  if ((landmarkCount == 16 || landmarkCount == 95) && landmarks == nullptr) return MaskStatus::kNullArgument;
  ColourStats stats;  // those of an empty mask admit nothing
  RETURN_IF_FAILED(allowEmpty(maskedColourStatsInterior(image, mask, kFace, &stats)));
  const auto grow = [&](const ImageRect& area, const std::array<int, 3>& factors) {
    paintWhere(*mask, area, [&](int x, int y) { return stats.admits(colourAt(*image, x, y), factors); });
  };
  // The statistics were taken before either call, so pixels added on the neck do not affect the
  // choice on the forehead.
  grow({box->left, box->bottom, box->right, std::min(box->bottom + face->height(), image->height - 1)}, {6, 3, 3});
  grow(foreheadOf(*face, *box, landmarkCount, landmarks), {6, 2, 2});
  return MaskStatus::kOk;
}

MaskStatus faceRegionFromLandmarks16(const MaskMatrix* image, const MaskMatrix* mask, const ImageRect* face,
                                     const Point* points16, ImageRect* box) {
  if (image == nullptr || mask == nullptr || face == nullptr || points16 == nullptr || box == nullptr) {
    return MaskStatus::kNullArgument;
  }
  if (face->empty() || clampToPixels(*face, image->width, image->height) != *face) return MaskStatus::kBadValue;
  const Point eyeCorner = points16[kFirstEyeInner];
  const int eyeWidth = eyeCorner.x - points16[kFirstEyeOuter].x;
  const int browToEye = eyeCorner.y - points16[kFirstBrowInner].y;
  const Point chin = points16[kChin];
  const Point nose = points16[kNose];

  const Point from = {points16[kFirstEyeOuter].x + eyeWidth / 5, eyeCorner.y + browToEye / 3};
  const Point to = {points16[kSecondEyeOuter].x - (points16[kSecondEyeOuter].x - points16[kSecondEyeInner].x) / 5,
                    nose.y};
  const ImageRect band = {std::min(from.x, to.x), std::min(from.y, to.y), std::max(from.x, to.x),
                          std::max(from.y, to.y)};
  paintWhere(*mask, band, [](int, int) { return true; });

  const int halfWidth =
      std::abs(std::min(points16[kSecondCheek].x - chin.x, chin.x - points16[kFirstCheek].x)) - eyeWidth / 6;
  // The 1 keeps the divisor above zero. With the nose 50 rows above the chin and a half width of
  // 40 this is -127, which lifts the curve about 50 rows at the sides.
  const int64_t curvatureQ12 = int64_t{4096} * (nose.y - chin.y) / (square(halfWidth) + 1);
  *box = {chin.x - halfWidth, band.top, chin.x + halfWidth + 1, chin.y};
  paintWhere(*mask, {box->left, eyeCorner.y + browToEye / 2, box->right, chin.y},
             [&](int x, int y) { return int64_t{4096} * (y - chin.y) <= curvatureQ12 * square(x - chin.x); });
  // Pruning comes last so that it covers the band and the parabola too. The box is set even if it
  // fails.
  return allowEmpty(pruneByColourGaussian(image, mask, kGentlePruning));
}

MaskStatus faceRegionFromOutline19(const MaskMatrix* image, const MaskMatrix* mask, const ImageRect* face,
                                   JawOutline* outline, ImageRect* box) {
  if (image == nullptr || mask == nullptr || face == nullptr || outline == nullptr || box == nullptr) {
    return MaskStatus::kNullArgument;
  }
  JawOutline& jaw = *outline;
  for (int i = 0; i < 9; ++i) {
    // Worked out before either end moves: 40 and 240 give 10, hence 50 and 230. The caller's array
    // changes, so passing it again pulls the outline in further. Point 9 stays.
    const int inset = (jaw[18 - i].x - jaw[i].x) / 20;
    jaw[i].x += inset;
    jaw[18 - i].x -= inset;
  }
  *box = {jaw[1].x, jaw[1].y, jaw[17].x, jaw[9].y};
  paintWhere(*mask, *box, [&](int x, int y) { return y <= outlineRowAt(jaw, x); });
  return allowEmpty(pruneByColourGaussian(image, mask, kGentlePruning));
}

}  // namespace zelvorin::facemask
