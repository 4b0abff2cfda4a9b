#include "face/cascade/rect_feature.h"

#include <algorithm>
#include <cmath>

#include "face/cascade/cascade.h"

namespace zelvorin::face {
namespace {

bool liesInWindow(RectCode r) {
  return r.width > 0 && r.height > 0 && r.x + r.width <= kWindowSide && r.y + r.height <= kWindowSide;
}

// True when `part` is number `index` of `count` equal strips of the columns of `whole`.
bool isStripAcross(RectCode part, RectCode whole, int count, int index) {
  return part.width * count == whole.width && part.x == whole.x + index * part.width && part.y == whole.y &&
         part.height == whole.height;
}

bool isStripDown(RectCode part, RectCode whole, int count, int index) {
  const auto transposed = [](RectCode r) { return RectCode{r.y, r.x, r.height, r.width}; };
  return isStripAcross(transposed(part), transposed(whole), count, index);
}

bool hangsFromCorner(RectCode lower, RectCode upper) {
  return lower.y == upper.y + upper.height && (lower.x == upper.x + upper.width || lower.x + lower.width == upper.x);
}

bool isChecker(const RectFeature& feature) {
  const auto [a, b, c] = feature;
  return a.width == 2 * b.width && a.height == 2 * b.height && b.x == a.x && b.y == a.y && c.x == a.x + b.width &&
         c.y == a.y + b.height && c.width == b.width && c.height == b.height;
}

// Lengths of the model at one scale. Each rounds in its own way.
struct Scaler {
  int32_t factorQ10;

  int operator()(int length) const { return (factorQ10 * length + 512) >> 10; }
  int half(int length) const { return ((*this)(length) + 1) >> 1; }
  int third(int length) const { return ((*this)(length)*1365 + 2048) >> 12; }
  int quarter(int length) const { return (factorQ10 * length + 512) >> 12; }
  int finely(int length) const { return half(2 * length); }
};

struct Box {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// A feature in the scaled, upright window. Types with one rectangle leave the second empty.
struct UprightFeature {
  Box first, second;
  FaceSize unit;
};

bool liesAcross(const RectFeature& feature) { return feature.b.height == feature.a.height; }

UprightFeature placeHalves(const RectFeature& feature, Scaler sc) {
  const auto [a, b, c] = feature;
  if (liesAcross(feature)) {
    const int half = sc.half(a.width);
    return {{sc(a.x + b.width) - half, sc(a.y), 2 * half, sc(b.height)}, {}, {half, sc(b.height)}};
  }
  const int half = sc.half(a.height);
  return {{sc(a.x), sc(a.y + b.height) - half, sc(b.width), 2 * half}, {}, {sc(b.width), half}};
}

UprightFeature placeMiddleThird(const RectFeature& feature, Scaler sc) {
  const auto [a, b, c] = feature;
  if (liesAcross(feature)) {
    const int third = sc.third(a.width);
    return {{sc(b.x) - third, sc(b.y), 3 * third, sc(b.height)}, {}, {third, sc(b.height)}};
  }
  const int third = sc.third(a.height);
  return {{sc(b.x), sc(b.y) - third, sc(b.width), 3 * third}, {}, {sc(b.width), third}};
}

UprightFeature placeChecker(const RectFeature& feature, Scaler sc) {
  const int width = sc.half(feature.a.width);
  const int height = sc.half(feature.a.height);
  return {{sc(feature.c.x) - width, sc(feature.c.y) - height, 2 * width, 2 * height}, {}, {width, height}};
}

// Two rectangles that meet at one of B's upper corners.
UprightFeature placeAroundCorner(const RectFeature& feature, Scaler sc, FaceSize upper, FaceSize lower) {
  const auto [a, b, c] = feature;
  const bool toTheRight = b.x > a.x;
  const int x = sc(toTheRight ? b.x : b.x + b.width);
  const int y = sc(b.y);
  return {{toTheRight ? x - upper.width : x, y - upper.height, upper.width, upper.height},
          {toTheRight ? x : x - lower.width, y, lower.width, lower.height},
          upper};
}

bool isSideBySide(RectCode a, RectCode b) { return b.x == a.x || b.y == a.y || b.y - a.y == a.height >> 1; }

UprightFeature placeEqualPair(const RectFeature& feature, Scaler sc) {
  const auto [a, b, c] = feature;
  const FaceSize size{sc.finely(a.width), sc.finely(a.height)};
  if (!isSideBySide(a, b)) return placeAroundCorner(feature, sc, size, size);
  return {{sc(a.x), sc(a.y), size.width, size.height}, {sc(b.x), sc(b.y), size.width, size.height}, size};
}

UprightFeature placeTransposedPair(const RectFeature& feature, Scaler sc) {
  const int width = sc(feature.a.width);
  const int height = sc(feature.a.height);
  return placeAroundCorner(feature, sc, {width, height}, {height, width});
}

UprightFeature placeEndStripDown(const RectFeature& feature, Scaler sc, int strip, int count) {
  const auto [a, b, c] = feature;
  return {{sc(a.x), sc(a.y), sc(b.width), count * strip}, {sc(a.x), sc(b.y), sc(b.width), strip}, {sc(b.width), strip}};
}

UprightFeature placeEndThird(const RectFeature& feature, Scaler sc) {
  const auto [a, b, c] = feature;
  if (!liesAcross(feature)) return placeEndStripDown(feature, sc, sc.third(a.height), 3);
  const int third = sc.third(a.width);
  return {{sc(a.x), sc(a.y), 3 * third, sc(b.height)}, {sc(b.x), sc(a.y), third, sc(b.height)}, {third, sc(b.height)}};
}

UprightFeature placeEndQuarter(const RectFeature& feature, Scaler sc) {
  const auto [a, b, c] = feature;
  if (!liesAcross(feature)) return placeEndStripDown(feature, sc, sc.quarter(a.height), 4);
  const int quarter = sc.quarter(a.width);
  return {{sc(a.x) + (b.x == a.x ? quarter : 0), sc(a.y), 3 * quarter, sc(a.height)},
          {sc(b.x), sc(a.y), quarter, sc(a.height)},
          {quarter, sc(a.height)}};
}

UprightFeature placeUpright(int type, const RectFeature& feature, Scaler sc) {
  switch (type) {
    case kHalvesAcross:
    case kHalvesDown: return placeHalves(feature, sc);
    case kMiddleThirdAcross:
    case kMiddleThirdDown: return placeMiddleThird(feature, sc);
    case kChecker: return placeChecker(feature, sc);
    case kEqualPair: return placeEqualPair(feature, sc);
    case kTransposedPair: return placeTransposedPair(feature, sc);
    case kEndThirdAcross:
    case kEndThirdDown: return placeEndThird(feature, sc);
    default: return placeEndQuarter(feature, sc);
  }
}

// The top-left corner of the turned box; upside down, where all steps are negative, its far corner.
FacePoint turnedCorner(const Box& box, int side, int orientation) {
  switch (orientation) {
    case kUpright: return {box.x, box.y};
    case kTopAtLeft: return {std::max(box.y, 0), std::max(side - box.x - box.width, 0)};
    case kTopAtRight: return {std::max(side - box.y - box.height, 0), std::max(box.x, 0)};
    default: return {side - box.x, side - box.y};
  }
}

}  // namespace

bool isWellFormed(int type, const RectFeature& feature) {
  const auto [a, b, c] = feature;
  if (!liesInWindow(a) || !liesInWindow(b)) return false;
  switch (type) {
    case kHalvesAcross: return isStripAcross(b, a, 2, 0);
    case kHalvesDown: return isStripDown(b, a, 2, 0);
    case kMiddleThirdAcross: return isStripAcross(b, a, 3, 1);
    case kMiddleThirdDown: return isStripDown(b, a, 3, 1);
    case kChecker: return isChecker(feature);
    case kEqualPair: return a.width == b.width && a.height == b.height && (isSideBySide(a, b) || hangsFromCorner(b, a));
    case kTransposedPair:
      return a.width != a.height && b.width == a.height && b.height == a.width && hangsFromCorner(b, a);
    case kEndThirdAcross: return isStripAcross(b, a, 3, 0) || isStripAcross(b, a, 3, 2);
    case kEndThirdDown: return isStripDown(b, a, 3, 0) || isStripDown(b, a, 3, 2);
    case kEndQuarterAcross: return isStripAcross(b, a, 4, 0) || isStripAcross(b, a, 4, 3);
    case kEndQuarterDown: return isStripDown(b, a, 4, 0) || isStripDown(b, a, 4, 3);
    default: return false;
  }
}

WindowScale windowScale(int scaleIndex, int scaleCount) {
  double scale = 1.0;
  for (int i = 1; i < scaleCount; ++i) scale *= kScaleStep;
  for (int i = 0; i < scaleIndex; ++i) scale *= kScaleStepDown;
  return {truncateTo(1024 * scale), truncateTo(std::fma(kWindowSide, scale, 0.5))};
}

PlacedFeature placeRectFeature(int type, const RectFeature& feature, WindowScale scale, int orientation) {
  const Scaler sc{scale.factorQ10};
  const auto [first, second, unit] = placeUpright(type, feature, sc);
  PlacedFeature placed{turnedCorner(first, scale.side, orientation), {}, unit};
  if (type > kChecker) placed.second = turnedCorner(second, scale.side, orientation);
  if (!isQuarterTurn(orientation)) return placed;

  placed.unit = {unit.height, unit.width};
  if (type == (orientation == kTopAtLeft ? kHalvesAcross : kHalvesDown)) {
    // The half that counts has come to lie last, so the evaluator starts from the far corner.
    placed.first = {placed.first.x + first.height, placed.first.y + first.width};
  } else if (type == kChecker) {
    placed.first.x += first.height;
  } else if (type == kEndQuarterAcross && orientation == kTopAtLeft) {
    // It is the start of all four quarters that is kept inside the window.
    const int start = std::max(scale.side - sc(feature.a.x) - 4 * unit.width, 0);
    placed.first.y = start + (feature.b.x == feature.a.x ? 0 : unit.width);
  }
  return placed;
}

}  // namespace zelvorin::face
