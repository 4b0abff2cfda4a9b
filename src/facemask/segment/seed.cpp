#include "facemask/segment/seed.h"

#include <algorithm>
#include <cmath>

#include "facemask/core/mask_math.h"
#include "facemask/ops/colour/colour_stats.h"
#include "facemask/ops/geometry/shapes.h"
#include "facemask/segment/landmarks.h"

namespace zelvorin::facemask {
namespace {

// Below this the chroma of a pixel says nothing.
constexpr int kDarkLuma = 15;

// Where the parabola starts and ends, as shares of the face's length from its top and from its chin.
constexpr float kEyeInset = 0.25f;
constexpr float kChinInset = 0.05f;
constexpr int64_t kParabolaOne = 4096;

// The pixels from `begin` up to `end` along one axis of the crop.
struct Span {
  int begin = 0;
  int end = 0;
};

Span clampedSpan(int begin, int end, int length) { return {clampToPixel(begin, length), clampToEnd(end, length)}; }

// The inside of a parabola whose vertex is the chin and which opens towards the eyes. "Along" is the face's axis.
struct Parabola {
  bool upright = true;   // whether that axis is the crop's y
  bool chinLast = true;  // whether the chin lies towards its higher coordinates
  Span along;
  Span across;
  int centre = 0;         // across
  int apex = 0;           // along
  int64_t curvature = 0;  // in units of 1 / kParabolaOne

  ImageRect box() const {
    return upright ? ImageRect{across.begin, along.begin, across.end, along.end}
                   : ImageRect{along.begin, across.begin, along.end, across.end};
  }

  bool contains(int x, int y) const {
    const int64_t offset = int64_t{upright ? x : y} - centre;
    const int64_t outline = kParabolaOne * apex + curvature * offset * offset;
    const int64_t position = kParabolaOne * (upright ? y : x);
    return chinLast ? position < outline : position > outline;
  }
};

// Has an empty box for a face too narrow to hold one.
Parabola faceParabola(const ImageRect& face, int64_t roll, const MaskMatrix& crop) {
  const bool sideways = (roll >= 46 && roll <= 134) || (roll >= 225 && roll <= 315);
  Parabola parabola;
  parabola.upright = !sideways;
  parabola.chinLast = roll <= 134 || roll > 315;
  const Span length = sideways ? Span{face.left, face.right} : Span{face.top, face.bottom};
  const Span breadth = sideways ? Span{face.top, face.bottom} : Span{face.left, face.right};
  const int cropLength = sideways ? crop.width : crop.height;

  const int firstCheek = breadth.begin + (breadth.end - breadth.begin) / 6;
  const int secondCheek = breadth.end - (breadth.end - breadth.begin) / 6;
  const auto [low, high] = std::minmax(firstCheek, secondCheek);
  parabola.centre = (firstCheek + secondCheek) / 2;
  const int64_t halfBreadth = sideways ? firstCheek - parabola.centre : (high - low) / 2;
  if (halfBreadth == 0) return {};
  parabola.across = clampedSpan(low + (high - low) / 6, high - (high - low) / 6, sideways ? crop.height : crop.width);

  const auto inset = [&](int from, float share) {
    return truncateTo(std::fma(share, static_cast<float>(length.end - length.begin), static_cast<float>(from)));
  };
  const int first = inset(length.begin, parabola.chinLast ? kEyeInset : kChinInset);
  const int last = inset(length.end, parabola.chinLast ? -kChinInset : -kEyeInset);
  const Span along = parabola.along = clampedSpan(first, last, cropLength);
  // Only a face on its side keeps an apex that lies outside the crop.
  parabola.apex = parabola.chinLast ? (sideways ? last : along.end) : (sideways ? first : along.begin);
  const int depth = parabola.chinLast ? along.begin - parabola.apex : along.end - along.begin;
  parabola.curvature =
      truncateTo<int64_t>(static_cast<float>(depth) / static_cast<float>(halfBreadth * halfBreadth) * kParabolaOne);
  return parabola;
}

ImageRect paintParabola(const FaceCropInfo& face, const MaskMatrix& mask) {
  const Parabola parabola = faceParabola(face.rect, face.roll, mask);
  const ImageRect box = parabola.box();
  for (int y = box.top; y < box.bottom; ++y) {
    for (int x = box.left; x < box.right; ++x) {
      if (parabola.contains(x, y)) mask.row(y)[x] = kFace;
    }
  }
  return box;
}

// The ends of the eye line, each pushed outwards a little, with the chin between them.
ThreePoints widened(Point firstEye, Point chin, Point secondEye) {
  return {firstEye + (firstEye - secondEye) / 12, chin, secondEye + (secondEye - firstEye) / 12};
}

ThreePoints seedPointsOf4(const Point* points) {
  const Point mouth = midpoint(points[2], points[3]);
  return widened(points[0], mouth + 2 * (mouth - midpoint(points[0], points[1])) / 5, points[1]);
}

// A turned face shows more of one cheek, so the eye line is lengthened on that side.
ThreePoints seedPointsOf16(const Landmarks16& points) {
  const auto lengthened = [](Point end, Point otherEnd, float wider, float narrower) {
    const float imbalance = (wider + 1) / (narrower + 1) - 1;
    const auto move = [&](int from, int other) {
      return truncateTo(std::fma(static_cast<float>(from - other) * imbalance, 0.3f, static_cast<float>(from)));
    };
    return Point{move(end.x, otherEnd.x), move(end.y, otherEnd.y)};
  };
  const Point first = points[kFirstEyeOuter];
  const Point second = points[kSecondEyeOuter];
  const float firstCheek = fastDistance(points[kFirstCheek], points[kNose]);
  const float secondCheek = fastDistance(points[kSecondCheek], points[kNose]);
  return firstCheek <= secondCheek ? widened(first, points[kChin], lengthened(second, first, secondCheek, firstCheek))
                                   : widened(lengthened(first, second, firstCheek, secondCheek), points[kChin], second);
}

// Paints the seed's shape and gives its box, clamped to the mask.
MaskStatus paintShape(const FaceCropInfo& face, MaskMatrix& mask, ImageRect& box) {
  const bool fourPoints = face.points != nullptr && face.landmarkCount == 4;
  if (!fourPoints && landmarkSetOf(face) == LandmarkSet::kNone) {
    box = paintParabola(face, mask);
    return MaskStatus::kOk;
  }
  const ThreePoints points = fourPoints ? seedPointsOf4(face.points) : seedPointsOf16(landmarks16Of(face));
  const auto [left, right] = std::minmax({points[0].x, points[1].x, points[2].x});
  const auto [top, bottom] = std::minmax({points[0].y, points[1].y, points[2].y});
  box = clampToImage({left, top, right, bottom}, mask.width, mask.height);
  return fillHalfEllipse(&mask, points, kFace);
}

// The colours within the given multiples of the variances.
ColourGrowth around(const ColourStats& stats, double firstFactor, int otherFactor) {
  return {stats.mean,
          {truncateTo<int64_t>(firstFactor * static_cast<double>(stats.variance[0])), otherFactor * stats.variance[1],
           otherFactor * stats.variance[2]}};
}

// By how much a value's squared deviation passes its limit.
int64_t excess(const ColourGrowth& range, int channel, int value) {
  const int64_t deviation = value - range.mean[channel];
  return deviation * deviation - range.limit[channel];
}

bool strictlyWithin(const ColourGrowth& range, Colour colour) {
  return excess(range, 0, colour.c0) < 0 && excess(range, 1, colour.c1) < 0 && excess(range, 2, colour.c2) < 0;
}

bool chromaWithin(const ColourGrowth& range, Colour colour) {
  return excess(range, 1, colour.c1) <= 0 && excess(range, 2, colour.c2) <= 0;
}

// Gives `value` to the mask pixels of a rectangle whose colour passes the test.
template <typename Test>
void paintWhere(const FaceMaskImage& image, const ImageRect& rect, const MaskMatrix& mask, uint8_t value, Test test) {
  const bool paired = image.format == MaskFormat::kPacked422;
  const ImageRect inside = clipTo(clipTo(rect, image.bounds()), mask.bounds());
  const ImageRect area = paired ? wholePairs(inside) : inside;
  if (area.empty()) return;
  for (int y = area.top; y < area.bottom; ++y) {
    const uint8_t* colours = image.row(y);
    uint8_t* row = mask.row(y);
    for (int x = area.left; x < area.right; ++x) {
      if (test(paired ? colourAt422(colours, x) : colourAt24(colours, x))) row[x] = value;
    }
  }
}

void prune(const FaceMaskImage& image, const ImageRect& box, const ColourStats& stats, const MaskMatrix& mask) {
  if (image.format == MaskFormat::kPacked422) {
    // A luma variance of 0 takes out every pixel.
    const ColourGrowth usual = around(stats, 6, 3);
    paintWhere(image, box, mask, kBackground, [&](Colour colour) {
      return excess(usual, 0, colour.c0) >= 0 || colour.c0 < kDarkLuma || !chromaWithin(usual, colour);
    });
  } else if (isPacked24(image.format)) {
    const ColourGrowth usual = around(stats, image.format == MaskFormat::kBgr ? 3 : 4, 3);
    paintWhere(image, box, mask, kBackground, [&](Colour colour) { return !strictlyWithin(usual, colour); });
  }
}

struct GrowthAreas {
  ImageRect forehead;
  ImageRect neck;
};

// The classes of roll differ from those of the parabola at 135 and 225 degrees.
GrowthAreas growthAreas(const ImageRect& seed, const FaceCropInfo& face) {
  const auto [left, top, right, bottom] = seed;
  const int neckRows = 3 * face.rect.height() / 5;
  const int neckColumns = 3 * face.rect.width() / 5;
  if (face.roll < 46 || face.roll > 315) {
    return {{left, face.rect.top, right, top + seed.height() / 5}, {left, bottom, right, bottom + neckRows}};
  }
  if (face.roll <= 135) {
    return {{face.rect.left, top, left + seed.width() / 5, bottom}, {right, top, right + neckColumns, bottom}};
  }
  if (face.roll <= 225) {
    return {{left, bottom - seed.height() / 5, right, face.rect.bottom}, {left, top - neckRows, right, top}};
  }
  return {{right - seed.width() / 5, top, face.rect.right, bottom}, {left - neckColumns, top, left, bottom}};
}

MaskStatus grow(const FaceMaskImage& image, const GrowthAreas& areas, const ColourStats& stats, MaskMatrix& mask) {
  const bool paired = image.format == MaskFormat::kPacked422;
  if (!paired && !isPacked24(image.format)) return MaskStatus::kOk;
  const auto growInto = [&](const ImageRect& area, double lumaFactor) {
    const ImageRect rect = clampToPixels(area, image.width, image.height);
    const ColourGrowth growth = around(stats, image.format == MaskFormat::kBgr ? 2 : lumaFactor, 2);
    return (paired ? growSeedByColour422 : growSeedByColour)(&image, &rect, &growth, &mask);
  };
  RETURN_IF_FAILED(growInto(areas.forehead, 2.5));
  return growInto(areas.neck, 3);
}

}  // namespace

MaskStatus buildFaceSeed(const FaceMaskImage* image, const FaceCropInfo* face, MaskMatrix* mask) {
  if (image == nullptr || face == nullptr || mask == nullptr) return MaskStatus::kNullArgument;
  if (image->bounds() != mask->bounds()) return MaskStatus::kBadValue;
  clearMaskMatrix(*mask);
  ImageRect box;
  RETURN_IF_FAILED(paintShape(*face, *mask, box));

  ColourStats ofShape;
  RETURN_IF_FAILED(maskedColourStats(image, mask, &ofShape));
  prune(*image, box, ofShape, *mask);

  ColourStats ofSeed;
  RETURN_IF_FAILED(maskedColourStats(image, mask, &ofSeed));
  return grow(*image, growthAreas(box, *face), ofSeed, *mask);
}

MaskStatus growSeedByColour(const FaceMaskImage* image, const ImageRect* rect, const ColourGrowth* growth,
                            MaskMatrix* mask) {
  if (image == nullptr || rect == nullptr || growth == nullptr || mask == nullptr) return MaskStatus::kNullArgument;
  if (!isPacked24(image->format)) return MaskStatus::kUnsupportedFormat;
  paintWhere(*image, *rect, *mask, kFace, [&](Colour colour) { return strictlyWithin(*growth, colour); });
  return MaskStatus::kOk;
}

MaskStatus growSeedByColour422(const FaceMaskImage* image, const ImageRect* rect, const ColourGrowth* growth,
                               MaskMatrix* mask) {
  if (image == nullptr || rect == nullptr || growth == nullptr || mask == nullptr) return MaskStatus::kNullArgument;
  if (image->format != MaskFormat::kPacked422) return MaskStatus::kUnsupportedFormat;
  paintWhere(*image, *rect, *mask, kFace, [&](Colour colour) {
    return excess(*growth, 0, colour.c0) <= 0 && colour.c0 > kDarkLuma && chromaWithin(*growth, colour);
  });
  return MaskStatus::kOk;
}

}  // namespace zelvorin::facemask
