#include "fusion/masks/camera_glyph.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "runtime/numeric.h"

namespace zelvorin::fusion {
namespace {

constexpr int kCellSize = 128;
// The cell is centred as if it were this large.
constexpr int kPlacedSize = 138;
// A column of the cell is drawn only into images that are wider than its index by more than this.
constexpr int kSpareColumns = 50;
// Fainter pixels of a glyph are left out, so the letter has no dark box around it.
constexpr int kMinCoverage = 121;

struct Point {
  float x;
  float y;
};

// One thick line through the points, cut off square by the box.
struct Glyph {
  InclusiveRect box;
  float halfThickness;
  std::span<const Point> path;
};

constexpr Point kPathW[] = {{29, 31}, {46, 93}, {63.5f, 38}, {81, 93}, {98, 31}};
constexpr Point kPathT[] = {{36, 40.5f}, {91, 40.5f}, {63.5f, 40.5f}, {63.5f, 100}};
constexpr Point kPathU[] = {{37.5f, 20},    {37.5f, 68.5f}, {38.3f, 74.5f}, {40.6f, 80},    {44.2f, 84.8f},
                            {49, 88.4f},    {54.5f, 90.7f}, {60.5f, 91.5f}, {66.5f, 90.7f}, {72, 88.4f},
                            {76.8f, 84.8f}, {80.4f, 80},    {82.7f, 74.5f}, {83.5f, 68.5f}, {83.5f, 20}};

Glyph glyphOf(CameraLetter letter) {
  switch (letter) {
    case CameraLetter::kWide: return {{24, 35, 103, 95}, 6, kPathW};
    case CameraLetter::kTele: return {{40, 35, 87, 96}, 6, kPathT};
    default: return {{31, 25, 90, 98}, 7, kPathU};
  }
}

float distanceToSegment(Point point, Point from, Point to) {
  const Point span{to.x - from.x, to.y - from.y};
  const Point offset{point.x - from.x, point.y - from.y};
  const float along =
      std::clamp((offset.x * span.x + offset.y * span.y) / (span.x * span.x + span.y * span.y), 0.0f, 1.0f);
  const Point across{offset.x - along * span.x, offset.y - along * span.y};
  return std::sqrt(across.x * across.x + across.y * across.y);
}

uint8_t coverageAt(const Glyph& glyph, int column, int row) {
  const Point centre{static_cast<float>(column), static_cast<float>(row)};
  float distance = kCellSize;
  for (size_t i = 1; i < glyph.path.size(); ++i) {
    distance = std::min(distance, distanceToSegment(centre, glyph.path[i - 1], glyph.path[i]));
  }
  return roundTo<uint8_t>((glyph.halfThickness + 0.5f - distance) * 255);
}

}  // namespace

void drawCameraGlyph(const PlanarImage& image, int dy, int dx, CameraLetter letter) {
  if (!isNv12OrNv21(image.format) && image.format != ZQ_COLOR_FMT_YUV444P) return;
  const Glyph glyph = glyphOf(letter);
  const int64_t left = int64_t{(image.width - kPlacedSize) / 2} - dx;
  const int64_t top = int64_t{(image.height - kPlacedSize) / 2} - dy;
  for (int row = glyph.box.top; row <= glyph.box.bottom; ++row) {
    for (int column = glyph.box.left; column <= glyph.box.right && column + kSpareColumns < image.width; ++column) {
      const int x = saturate<int32_t>(left + column);
      const int y = saturate<int32_t>(top + row);
      const uint8_t coverage = coverageAt(glyph, column, row);
      if (coverage >= kMinCoverage && image.bounds().contains(x, y)) image.luma().at(x, y) = coverage;
    }
  }
}

}  // namespace zelvorin::fusion
