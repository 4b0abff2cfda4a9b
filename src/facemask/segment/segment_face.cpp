/*
 * Turns a face crop into a mask in stages that all work on the same matrix. With landmarks, a
 * signed distance to an expected outline is prepared first. The mask then receives a colour-tested
 * seed and, in per-frame mode, graded values for the neck, and goes through the graph cut together
 * with that distance. The outcome is smoothed, reduced to the wanted pieces and has its holes
 * filled. Per-frame mode then adds graded forehead pixels before the final closing. Since later
 * stages read what earlier ones left in the mask, their order matters.
 */
#include "facemask/segment/segment_face.h"

#include <algorithm>

#include "facemask/core/colour_convert.h"
#include "facemask/core/histogram.h"
#include "facemask/core/mask_math.h"
#include "facemask/ops/colour/colour_stats.h"
#include "facemask/ops/components/components.h"
#include "facemask/ops/components/refine.h"
#include "facemask/ops/geometry/measures.h"
#include "facemask/ops/geometry/shapes.h"
#include "facemask/ops/morphology/morphology.h"
#include "facemask/ops/pixels.h"
#include "facemask/segment/face_graph.h"
#include "facemask/segment/landmarks.h"
#include "facemask/segment/seed.h"
#include "runtime/numeric.h"

namespace zelvorin::facemask {
namespace {

constexpr uint8_t kShapeValue = 200;

// After the cut, a pixel follows its 5 x 5 neighbourhood when that is clearly one or the other.
constexpr int kSmoothingRadius = 2;
constexpr int kClearlyBackground = 100;
constexpr int kClearlyFace = 130;
constexpr int kClosingRadius = 1;

// Coarser in the first channel than in the other two, so pixels that differ mainly in that one
// tend to share a bin.
constexpr BinCounts kForeheadBins = {4, 16, 16};
// The forehead grows only on a face within this many degrees of an axis.
constexpr int kForeheadTolerance = 15;

// Needs a face with a landmark set. Reducing the 95 points is the one branch that takes the crop's
// size and can fail.
MaskStatus cropLandmarks16(const FaceCropInfo& face, const MaskMatrix& crop, Landmarks16& points) {
  if (landmarkSetOf(face) == LandmarkSet::kPoints95) {
    return landmarks95To16(face.points, points.data(), crop.width, crop.height);
  }
  points = landmarks16Of(face);
  return MaskStatus::kOk;
}

// Shared by the shape prior and the neck prior, so both cover the same area below the mouth, with
// different values.
MaskStatus paintMouthDisc(const Landmarks16& points, uint8_t value, MaskMatrix& matrix) {
  Point centre;
  int64_t radius = 0;
  RETURN_IF_FAILED(mouthDiscFromLandmarks(points.data(), &centre, &radius));
  return fillDisc(&matrix, centre, radius, value);
}

// The city-block distance to the shape's outline, negative inside. Unlike in signedCityBlockDistance, the rim of the
// matrix holds no outline.
void measureSignedDistance(Plane<const uint8_t> shape, Plane<int32_t> distance) {
  const auto inside = [&](int x, int y) { return shape.at(x, y) == kShapeValue; };
  // Reads one pixel to either side, which is why the loop below keeps off the rim.
  const auto rowInside = [&](int x, int y) { return inside(x - 1, y) && inside(x, y) && inside(x + 1, y); };
  fillPlane(distance, kUnreachedDistance);
  for (int y = 1; y < shape.height - 1; ++y) {
    for (int x = 1; x < shape.width - 1; ++x) {
      // An inside pixel belongs to the outline when at least one of its eight neighbours is
      // outside. In a 5 x 5 square clear of the rim, the 16 outer pixels get 0, the ring within
      // ends at -1 and the centre at -2.
      if (inside(x, y) && !(rowInside(x, y - 1) && rowInside(x, y) && rowInside(x, y + 1))) distance.at(x, y) = 0;
    }
  }
  spreadCityBlockDistance(distance);
  // The sign is set after the spreading, which measures both sides of the outline alike. Outline
  // pixels stay 0.
  for (int y = 0; y < shape.height; ++y) {
    for (int x = 0; x < shape.width; ++x) {
      if (inside(x, y)) distance.at(x, y) = -distance.at(x, y);
    }
  }
}

// The shape is an ellipse around the face, and a disc below the mouth for the neck.
MaskStatus buildShapePrior(MemHandle mem, const Landmarks16& points, const MaskMatrix& crop, OwnedMatrix& distance) {
  OwnedMatrix shape(mem);
  RETURN_IF_FAILED(shape.create(crop.width, crop.height));
  RETURN_IF_FAILED(distance.create(crop.width, crop.height, 32));
  RETURN_IF_FAILED(paintMouthDisc(points, kShapeValue, *shape));
  ThreePoints triangle;
  RETURN_IF_FAILED(faceTriangleFromLandmarks(points.data(), triangle.data()));
  // Disc and ellipse have the same value, so where they overlap they merge and no outline runs
  // between them.
  RETURN_IF_FAILED(fillEllipse3(shape.get(), triangle, kShapeValue));
  measureSignedDistance(shape->plane(), distance->plane<int32_t>());
  return MaskStatus::kOk;
}

// A kBgr image is converted first, so that the seed's colour tests see luma and chroma. The copy
// serves the seed alone; the graph gets the original image.
MaskStatus plantSeed(MemHandle mem, const FaceMaskImage& image, const FaceCropInfo& face, MaskMatrix& mask) {
  if (image.format != MaskFormat::kBgr) return buildFaceSeed(&image, &face, &mask);
  OwnedMaskImage ycc(mem);
  RETURN_IF_FAILED(convertIntoNewImage(mem, image, MaskFormat::kYcc, *ycc));
  return buildFaceSeed(ycc.get(), &face, &mask);
}

// The space between two lines that start beside the corners of the mouth and part on their way past the chin.
class NeckWedge {
 public:
  explicit NeckWedge(const Landmarks16& points)
      : mouth_(midpoint(points[kMouthFirstCorner], points[kMouthSecondCorner])),
        first_(sideFrom(points[kMouthFirstCorner], points[kMouthSecondCorner], points[kChin])),
        second_(sideFrom(points[kMouthSecondCorner], points[kMouthFirstCorner], points[kChin])) {}

  // The lines count as endless, so points above the mouth can pass as well. The caller therefore
  // also asks for the disc.
  bool contains(Point p) const {
    return first_.sideOf(p) == first_.sideOf(mouth_) && second_.sideOf(p) == second_.sideOf(mouth_);
  }

 private:
  struct Line {
    Point from;
    Point to;

    // The sign of a cross product, computed in 64 bits. A point exactly on the line gives false.
    bool sideOf(Point p) const { return int64_t{p.x - from.x} * (to.y - p.y) < int64_t{to.x - p.x} * (p.y - from.y); }
  };

  // The line starts half a mouth's width outside the corner and ends five times as far from the
  // mouth as the chin, at twice the sideways offset. With corners (40, 100) and (60, 100) and the
  // chin at (50, 130), the first line runs from (30, 100) to (10, 250).
  Line sideFrom(Point corner, Point otherCorner, Point chin) const {
    const Point start = corner + (corner - otherCorner) / 2;
    return {start, 5 * chin - 4 * mouth_ + 2 * (start - mouth_)};
  }

  // Must be declared before the lines, because sideFrom reads it while they are initialised.
  Point mouth_;
  Line first_;
  Line second_;
};

// Multiplies the three ratios of variance to squared deviation. A colour whose squared deviation
// is four times the variance in one channel and equal to it in the others gets 0.25 * 255, cut to
// 63.
uint8_t colourLikelihood(Colour colour, const ColourStats& stats) {
  const std::array<int64_t, 3> squares = stats.squaredDeviations(colour);
  const auto closeness = [&](int channel) {
    // An exact match counts as 1, which also avoids a division by zero.
    return squares[channel] == 0 ? 1.0f
                                 : static_cast<float>(stats.variance[channel]) / static_cast<float>(squares[channel]);
  };
  return truncateTo<uint8_t>(closeness(0) * closeness(1) * closeness(2) * 255.0f);
}

// Gives the pixels below the mouth their likeness to the seed's colour. The first pixel of a pair decides for both.
MaskStatus addNeckPrior(MemHandle mem, const FaceMaskImage& image, const Landmarks16& points, const MaskMatrix& mask) {
  OwnedMatrix disc(mem);
  RETURN_IF_FAILED(disc.create(mask.width, mask.height));
  RETURN_IF_FAILED(paintMouthDisc(points, kFace, *disc));
  const NeckWedge wedge(points);
  ColourStats stats;
  // Taken before the loop writes likelihoods into the same mask, so the statistics describe the
  // seed alone.
  RETURN_IF_FAILED(maskedColourStats(&image, &mask, &stats));

  for (int y = 0; y < mask.height; ++y) {
    uint8_t* row = mask.row(y);
    for (int x = 0; x + 1 < mask.width; x += 2) {
      if (row[x] == kFace || disc->row(y)[x] == kBackground || !wedge.contains({x, y})) continue;
      row[x] = row[x + 1] = colourLikelihood(colourAt422(image.row(y), x), stats);
    }
  }
  return MaskStatus::kOk;
}

MaskStatus fillHoles(MemHandle mem, const MaskMatrix& mask) {
  OwnedMatrix components(mem);
  RETURN_IF_FAILED(components.create(mask.width, mask.height, 32));
  matrixChannelToInt(mask, *components);
  RETURN_IF_FAILED(fillEnclosedHoles(mem, components.get(), 0));
  matrixIntToByte(*components, mask);
  return MaskStatus::kOk;
}

struct Disc {
  Point centre;
  int radius = 0;

  bool contains(Point p) const { return squaredLength(p - centre) <= int64_t{radius} * radius; }
};

// Where the eyes of a face without landmarks are taken to be.
Point likelyEyesCentre(const ImageRect& rect, int64_t roll) {
  const Point middle = middleOf(rect);
  // The eyes are put 40% of the way down from the top of the head, which lies at the left for a
  // roll near 90 and at the right near 270. For a rectangle from row 100 to 300, that is row 180
  // upright and 220 upside down. The exact class limits have no effect on the forehead, since
  // foreheadHalf rejects rolls that close to a diagonal.
  if (roll < 45 || roll > 315) return {middle.x, truncateTo(rect.top + 0.4 * rect.height())};
  if (roll <= 134) return {truncateTo(rect.left + 0.4 * rect.width()), middle.y};
  if (roll <= 224) return {middle.x, truncateTo(rect.bottom - 0.4 * rect.height())};
  return {truncateTo(rect.right - 0.4 * rect.width()), middle.y};
}

// A disc around the middle of the eyes, about as wide as the head.
Disc headDisc(const FaceCropInfo& face) {
  const Point* points = face.points;
  const auto shareOf = [](double share, Point a, Point b) { return truncateTo(fastDistance(a, b) * share); };
  // Null points count as no landmarks, whatever the count says. A rectangle of 100 x 120 then
  // gives a radius of 48.
  switch (points != nullptr ? face.landmarkCount : 0) {
    case 0:
      return {likelyEyesCentre(face.rect, face.roll), truncateTo((face.rect.width() + face.rect.height()) * 0.22)};
    case 4: return {midpoint(points[0], points[1]), shareOf(0.8, points[0], points[1])};
    case 16: return {eyesCentre(points), shareOf(0.65, points[kFirstCheek], points[kSecondCheek])};
    case 95: return {eyesCentre(landmarks16Of(face).data()), shareOf(0.6, points[0], points[18])};
    default: return {};
  }
}

// The box of the half of the disc that lies towards the top of the head; empty for a slanted face.
ImageRect foreheadHalf(const Disc& disc, int64_t roll) {
  // Both limits are exclusive: 14 degrees off an axis passes, 15 does not.
  const auto near = [roll](int axis) { return roll > axis - kForeheadTolerance && roll < axis + kForeheadTolerance; };
  const auto [x, y] = disc.centre;
  const int radius = disc.radius;
  // Upright needs two tests, since a roll of 350 is near 360 but not near 0.
  if (near(0) || near(360)) return {x - radius, y - radius, x + radius, y};
  if (near(90)) return {x - radius, y - radius, x, y + radius};
  if (near(180)) return {x - radius, y, x + radius, y + radius};
  if (near(270)) return {x, y - radius, x + radius, y + radius};
  return {};
}

// Gives the forehead pixels that the cut left out the frequency of their colour among those it kept.
MaskStatus regrowForehead(MemHandle mem, const FaceMaskImage& image, const FaceCropInfo& face, const MaskMatrix& mask) {
  const Disc disc = headDisc(face);
  const ImageRect half = clampToPixels(foreheadHalf(disc, face.roll), mask.width, mask.height);
  if (half.empty()) return MaskStatus::kOk;

  OwnedHistogram skin(mem);
  OwnedHistogram background(mem);
  // The bins must be set before the allocation, which has no other way to learn them.
  skin->counts = background->counts = kForeheadBins;
  RETURN_IF_FAILED(allocColorHistogram(mem, skin.get()));
  RETURN_IF_FAILED(allocColorHistogram(mem, background.get()));
  constexpr int kNoLabel = -1;  // the background's colours are not needed
  RETURN_IF_FAILED(fillHistogramsByLabel(&image, &mask, kFace, kNoLabel, skin.get(), background.get()));
  // Without any counted colour there is nothing to compare with, and the level is the divisor
  // below.
  if (skin->level == 0) return MaskStatus::kOk;

  for (int y = half.top; y < half.bottom; ++y) {
    uint8_t* row = mask.row(y);
    for (int x = half.left; x < wholePairs(half).right; ++x) {
      if (row[x] == kFace || !disc.contains({x, y})) continue;
      // A bin of 40 at a level of 200 gives 51. A colour that the kept face never shows gives 0.
      row[x] = saturate<uint8_t>(skin->at(colourAt422(image.row(y), x)) * 255 / skin->level);
    }
  }
  return MaskStatus::kOk;
}

}  // namespace

MaskStatus segmentFace(MemHandle mem, const FaceMaskImage* image, const FaceCropInfo* face, MaskMatrix* mask,
                       SegmentMode mode) {
  if (image == nullptr || face == nullptr || mask == nullptr) return MaskStatus::kNullArgument;
  // Leaves an empty mask if a landmark step fails before the seed is planted.
  clearMaskMatrix(*mask);
  const bool perFrame = mode == SegmentMode::kPerFrame;
  const LandmarkSet landmarks = landmarkSetOf(*face);

  Landmarks16 points;
  OwnedMatrix shapeDistance(mem);
  if (landmarks != LandmarkSet::kNone) {
    RETURN_IF_FAILED(cropLandmarks16(*face, *mask, points));
    RETURN_IF_FAILED(buildShapePrior(mem, points, *mask, shapeDistance));
  }
  // Has to precede the neck prior, because it clears the mask and checks that image and mask agree
  // in size.
  RETURN_IF_FAILED(plantSeed(mem, *image, *face, *mask));
  // The neck and forehead steps read colours with colourAt422, so other formats end here, with the
  // seed already in the mask.
  if (perFrame && image->format != MaskFormat::kPacked422) return MaskStatus::kBadValue;
  if (perFrame && landmarks != LandmarkSet::kNone) RETURN_IF_FAILED(addNeckPrior(mem, *image, points, *mask));

  // The neck likelihoods reach the graph through the mask alone, so they must be in it by now.
  RETURN_IF_FAILED(buildFaceGraph(mem, image, mask, mask, shapeDistance.get()));

  RETURN_IF_FAILED(rethresholdMask(mem, mask, kSmoothingRadius, 1, kClearlyBackground, kClearlyFace));
  RETURN_IF_FAILED(refineFaceMask(mem, mask, PieceSelection::kBelowMain, landmarks, face));
  RETURN_IF_FAILED(fillHoles(mem, *mask));
  // Placed after the clean-up, so the histogram reads the finished face and the graded values pass
  // through nothing but the closing.
  if (perFrame) RETURN_IF_FAILED(regrowForehead(mem, *image, *face, *mask));
  return closeMatrix(mem, *mask, kClosingRadius);
}

}  // namespace zelvorin::facemask
