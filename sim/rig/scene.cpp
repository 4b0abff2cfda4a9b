/*
 * Supplies the two surfaces that layers can show: a random pattern of rectangles and a photograph.
 * Both turn view tangents into their own pixels with the origin at the centre, fold the position
 * back by mirroring, and return a mean colour over the footprint. The pattern draws its shapes
 * once, in the constructor, and lists them by grid cell, so that a sample looks only at shapes
 * near it. Sampling changes no state in either class.
 */
#include "sim/rig/scene.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "runtime/numeric.h"

namespace zelvorin::sim {
namespace {

void accumulate(Yuv& sum, const Yuv& colour, float weight) {
  sum.y += weight * colour.y;
  sum.u += weight * colour.u;
  sum.v += weight * colour.v;
}

// Folds a position on an endless axis back into 0 to `length`.
float mirrored(float position, float length) {
  if (position >= 0 && position <= length) return position;
  // The axis repeats every two lengths, the second one reversed. With length 100, position 130
  // folds to 70, -30 to 30 and 250 to 50, so there is no jump at the ends.
  const float folded = std::fmod(std::abs(position), 2 * length);
  return folded <= length ? folded : 2 * length - folded;
}

// Works in the pixels of the camera that it was sized for.
class ShapeSurface final : public Surface {
 public:
  // The initialisers depend on the order in which the members are declared: the cell count gives
  // the side, and both must exist before the cells. A reach of 1 at focal length 1000 gives 84
  // cells and a side of 2016 pixels, which takes 12315 shapes.
  ShapeSurface(uint32_t seed, double focal, double reach)
      : focal_(static_cast<float>(focal)),
        cellsPerSide_(2 * ceilTo(reach * focal / kCellPixels)),
        side_(static_cast<float>(cellsPerSide_) * kCellPixels),
        cells_(static_cast<size_t>(cellsPerSide_) * cellsPerSide_) {
    std::mt19937 random(seed);
    shapes_.resize(truncateTo<size_t>(side_ * side_ / kPixelsPerShape));
    for (size_t i = 0; i < shapes_.size(); ++i) {
      shapes_[i] = randomShape(random);
      enterInCells(static_cast<uint32_t>(i));
    }
  }

  Yuv sample(float x, float y, float footprint) const override {
    x = mirrored(x * focal_ + side_ / 2, side_);
    y = mirrored(y * focal_ + side_ / 2, side_);
    // Camera pixels per surface pixel; it turns distances from an edge into camera pixels.
    const float perPixel = 1 / (footprint * focal_);
    // Chroma must start at 0 here, not at the default of 128, because the weighted colours are
    // summed up.
    Yuv colour = {0, 0, 0};
    float uncovered = 1;
    for (const uint32_t index : cells_[cellOf(y) * cellsPerSide_ + cellOf(x)]) {
      const Shape& shape = shapes_[index];
      const float along = (x - shape.x) * shape.cosine + (y - shape.y) * shape.sine;
      const float across = (y - shape.y) * shape.cosine - (x - shape.x) * shape.sine;
      // Coverage ramps over one camera pixel: 0.5 on the edge, 1 from half a pixel inside and 0
      // from half a pixel outside.
      const float coverAlong = (shape.halfLength - std::abs(along)) * perPixel + 0.5f;
      const float coverAcross = (shape.halfWidth - std::abs(across)) * perPixel + 0.5f;
      if (coverAlong <= 0 || coverAcross <= 0) continue;

      // Shapes are blended from the front to the back, each taking its share of what those above
      // it left uncovered. The ground gets the remainder, so the weights add up to 1.
      const float weight = uncovered * std::min(coverAlong, 1.0f) * std::min(coverAcross, 1.0f);
      accumulate(colour, shape.colour, weight);
      if (shape.stripeFrequency > 0) colour.y += weight * stripe(along, shape.stripeFrequency, perPixel);
      uncovered -= weight;
      if (uncovered <= 0) break;
    }
    accumulate(colour, kGround, uncovered);
    return colour;
  }

 private:
  struct Shape {
    float x, y, cosine, sine, halfLength, halfWidth;
    float stripeFrequency;  // cycles a pixel; 0 for a plain shape
    Yuv colour;
  };

  static constexpr float kCellPixels = 24;
  static constexpr float kPixelsPerShape = 330;  // covers the ground about twice
  static constexpr float kEdgeMargin = 4;        // how far a coarse camera's pixel reaches past an edge
  static constexpr Yuv kGround = {125};

  // Stripes fade out as they approach a camera's sampling limit, as behind a real lens.
  static float stripe(float position, float frequency, float perPixel) {
    constexpr float kAmplitude = 28;
    // Frequency over perPixel is in cycles per camera pixel. Contrast is full up to 0.25, half at
    // 0.375 and gone at 0.5, the sampling limit.
    const float contrast = std::clamp(2 - 4 * frequency / perPixel, 0.0f, 1.0f);
    return kAmplitude * contrast * std::sin(2 * std::numbers::pi_v<float> * frequency * position);
  }

  Shape randomShape(std::mt19937& random) const {
    // The standard distributions differ between libraries; the generator does not.
    const auto between = [&](float low, float high) {
      // The upper 24 bits fit a float exactly, so the fraction runs from 0 to just below 1.
      return low + (high - low) * static_cast<float>(random() >> 8) / (1 << 24);
    };
    // The order of the draws below is part of the result: adding or moving one changes the whole
    // pattern for a given seed.
    Shape shape;
    shape.x = between(0, side_);
    shape.y = between(0, side_);
    const float angle = between(0, std::numbers::pi_v<float>);
    shape.cosine = std::cos(angle);
    shape.sine = std::sin(angle);
    // The exponent is uniform, so small shapes are as common as large ones in ratio: half of them
    // lie between 4 and about 12.6, the rest up to 40.
    shape.halfLength = 4 * std::pow(10.0f, between(0, 1));
    shape.halfWidth = std::max(4.0f, shape.halfLength * between(0.3f, 1));
    shape.stripeFrequency = between(0, 1) < 0.15f ? 1 / between(5, 10) : 0;
    shape.colour = {between(60, 190), between(104, 152), between(104, 152)};
    return shape;
  }

  // A mirrored position can equal the full side, and a shape's reach can pass either end; the
  // clamp puts both in the outermost cells.
  int cellOf(float position) const { return clampIndex(truncateTo(position / kCellPixels), cellsPerSide_); }

  void enterInCells(uint32_t index) {
    const Shape& s = shapes_[index];
    // Half the bounding box of the turned rectangle, plus the margin. At angle 0, half-sides of 40
    // and 12 reach 44 and 16 pixels.
    const float reachX = std::abs(s.cosine) * s.halfLength + std::abs(s.sine) * s.halfWidth + kEdgeMargin;
    const float reachY = std::abs(s.sine) * s.halfLength + std::abs(s.cosine) * s.halfWidth + kEdgeMargin;
    for (int row = cellOf(s.y - reachY); row <= cellOf(s.y + reachY); ++row) {
      for (int column = cellOf(s.x - reachX); column <= cellOf(s.x + reachX); ++column) {
        // Shapes are entered by rising index, so each cell lists the topmost first, as the
        // blending in sample requires.
        cells_[row * cellsPerSide_ + column].push_back(index);
      }
    }
  }

  float focal_;
  int cellsPerSide_;
  float side_;
  std::vector<Shape> shapes_;                 // from the top one down
  std::vector<std::vector<uint32_t>> cells_;  // the shapes that may touch each cell
};

class PhotoSurface final : public Surface {
 public:
  PhotoSurface(Picture photo, double width)
      : photo_(std::move(photo)), pixelsPerTangent_(static_cast<float>(photo_.width / width)) {}

  Yuv sample(float x, float y, float footprint) const override {
    // A box at least one pixel wide: the mean over the area when it is large, interpolation when it is small.
    const float half = std::max(footprint * pixelsPerTangent_, 1.0f) / 2;
    const float centreX = toPixels(x, photo_.width);
    const float centreY = toPixels(y, photo_.height);
    const auto overlap = [half](int pixel, float centre) {
      const float start = static_cast<float>(pixel) - centre;
      // The share of the box that falls on this pixel. With centre 10.25 and half 0.5, pixel 9
      // gets 0.25 and pixel 10 gets 0.75.
      return (std::min(start + 1, half) - std::max(start, -half)) / (2 * half);
    };
    Yuv colour = {0, 0, 0};
    for (int row = floorTo(centreY - half); row < ceilTo(centreY + half); ++row) {
      for (int column = floorTo(centreX - half); column < ceilTo(centreX + half); ++column) {
        accumulate(colour, yuvAt(photo_, clampIndex(column, photo_.width), clampIndex(row, photo_.height)),
                   overlap(column, centreX) * overlap(row, centreY));
      }
    }
    return colour;
  }

 private:
  float toPixels(float tangent, int size) const {
    const auto length = static_cast<float>(size);
    return mirrored(tangent * pixelsPerTangent_ + length / 2, length);
  }

  Picture photo_;
  float pixelsPerTangent_;
};

}  // namespace

std::shared_ptr<const Surface> shapeSurface(uint32_t seed, double focal, double reach) {
  return std::make_shared<ShapeSurface>(seed, focal, reach);
}

std::shared_ptr<const Surface> photoSurface(Picture photo, double width) {
  return std::make_shared<PhotoSurface>(std::move(photo), width);
}

}  // namespace zelvorin::sim
