/*
 * Draws one average face in two ways: straight into a picture, or as a layer that simulated
 * cameras can photograph. Both take their shading from the same half-face table and their colour
 * from the same skin painter, so the two faces look alike. Positions are first brought into units
 * of the detector's square, which makes the table independent of the face's size. The picture
 * version can be tilted and has a neck; the layer is upright and shows only the head.
 */
#include "sim/rig/drawn_face.h"

#include <cassert>
#include <cmath>
#include <numbers>

#include "runtime/numeric.h"

namespace zelvorin::sim {
namespace {

// Positions on a face are in units of the detector's square, with its centre at 0.
constexpr Ellipse kHead = {0, -0.05, 0.56, 0.66};

// The right half of the average of several hundred frontal faces. The detector's square is 32 of these cells wide, and
// centred on the middle of the left edge.
constexpr int kCellsPerWindow = 32;
// At 32 cells per square, 40 rows reach 0.625 above and below the centre, and 20 columns reach as
// far sideways.
constexpr int kRows = 40;
constexpr int kColumns = 20;
// Above the brightest cell, 166, so the light stays below 1.
constexpr double kFullyLitCell = 170;
// clang-format off
constexpr uint8_t kHalfFace[kRows][kColumns] = {
    {134, 134, 133, 131, 129, 125, 121, 116, 109, 103,  95,  86,  84,  84,  87,  93, 100, 106, 111, 115},
    {144, 143, 142, 141, 138, 134, 130, 124, 118, 111, 102,  93,  86,  84,  85,  90,  98, 104, 110, 116},
    {150, 149, 148, 147, 144, 141, 136, 130, 124, 117, 109,  99,  91,  86,  84,  88,  95, 103, 110, 115},
    {156, 155, 154, 153, 151, 147, 141, 135, 129, 121, 115, 105,  94,  87,  85,  87,  92, 100, 108, 114},
    {161, 160, 158, 157, 155, 151, 145, 138, 132, 125, 119, 110, 100,  90,  85,  84,  90,  98, 107, 114},
    {163, 162, 160, 159, 157, 152, 147, 141, 135, 128, 121, 114, 103,  93,  85,  84,  89,  97, 107, 114},
    {162, 161, 160, 158, 156, 152, 147, 142, 138, 131, 124, 116, 106,  94,  86,  83,  87,  96, 105, 114},
    {163, 161, 160, 158, 156, 152, 148, 144, 139, 133, 125, 118, 108,  95,  86,  83,  88,  96, 104, 113},
    {163, 162, 161, 160, 157, 154, 150, 145, 140, 135, 127, 118, 108,  95,  85,  83,  87,  95, 105, 114},
    {164, 163, 163, 162, 160, 157, 152, 147, 143, 137, 129, 120, 109,  95,  85,  83,  87,  95, 105, 113},
    {166, 166, 164, 161, 158, 153, 149, 144, 140, 135, 129, 121, 111,  96,  85,  83,  88,  95, 105, 114},
    {162, 160, 156, 148, 139, 130, 126, 125, 123, 123, 122, 118, 112,  97,  87,  83,  89,  96, 106, 115},
    {155, 149, 139, 123, 107,  99, 101, 107, 111, 111, 111, 112, 110,  99,  87,  84,  91,  97, 105, 114},
    {152, 139, 121, 108, 104, 106, 115, 121, 120, 114, 109, 110, 111, 101,  89,  85,  91,  98, 107, 114},
    {154, 132, 111, 107,  99,  87,  82,  92, 104, 112, 110, 111, 111, 103,  92,  89,  93, 100, 109, 115},
    {156, 131, 112, 103, 103,  91,  56,  71,  76,  83, 106, 116, 116, 109,  98,  93,  97, 104, 111, 115},
    {156, 132, 126, 129, 126, 127, 124, 123, 121, 117, 119, 126, 124, 114, 103,  98, 101, 106, 112, 117},
    {155, 136, 132, 135, 134, 134, 135, 136, 136, 136, 139, 138, 130, 118, 106, 102, 105, 109, 114, 117},
    {155, 139, 135, 142, 148, 147, 146, 145, 146, 147, 146, 142, 131, 119, 109, 107, 109, 111, 115, 118},
    {156, 143, 138, 143, 151, 155, 155, 154, 155, 154, 149, 141, 131, 119, 111, 110, 112, 113, 116, 119},
    {158, 145, 136, 142, 152, 159, 160, 161, 160, 156, 149, 140, 129, 119, 112, 112, 112, 115, 117, 121},
    {161, 147, 136, 134, 141, 151, 159, 163, 162, 157, 148, 137, 127, 119, 113, 114, 113, 117, 119, 121},
    {157, 143, 133, 132, 126, 132, 146, 155, 157, 152, 144, 134, 124, 118, 113, 115, 115, 118, 120, 122},
    {139, 124, 112, 114, 124, 125, 130, 141, 147, 144, 138, 130, 121, 118, 115, 117, 118, 118, 120, 122},
    {115, 111, 107, 117, 129, 133, 126, 128, 135, 135, 129, 124, 119, 115, 115, 116, 117, 119, 120, 122},
    {117, 121, 126, 130, 133, 133, 128, 121, 123, 126, 123, 120, 117, 114, 114, 116, 117, 120, 121, 122},
    {134, 137, 136, 135, 133, 130, 128, 123, 119, 122, 122, 120, 116, 112, 113, 117, 118, 120, 122, 123},
    {137, 133, 128, 124, 118, 114, 114, 119, 125, 128, 126, 122, 115, 112, 112, 116, 118, 121, 122, 123},
    {118, 117, 117, 112,  93,  75, 100, 125, 134, 134, 128, 121, 115, 111, 111, 114, 118, 120, 122, 123},
    {156, 152, 138, 120, 106, 116, 130, 137, 139, 134, 126, 119, 113, 109, 110, 112, 117, 121, 122, 122},
    {135, 133, 127, 121, 122, 134, 138, 139, 138, 131, 122, 116, 109, 106, 108, 112, 116, 119, 119, 120},
    {136, 135, 131, 128, 132, 137, 138, 137, 132, 125, 116, 109, 104, 105, 108, 109, 114, 116, 119, 119},
    {130, 131, 132, 133, 136, 137, 137, 133, 126, 117, 110, 103, 100, 102, 105, 107, 110, 114, 116, 117},
    {135, 138, 139, 139, 139, 138, 134, 128, 119, 111, 106,  98,  99,  99, 100, 103, 106, 110, 113, 115},
    {147, 146, 145, 144, 143, 138, 129, 120, 112, 105, 100,  98,  98,  96,  96,  98, 102, 105, 108, 112},
    {152, 150, 146, 144, 140, 131, 120, 110, 105, 100,  97,  97,  94,  92,  89,  93,  96, 101, 104, 108},
    {149, 147, 143, 139, 132, 121, 108, 102, 100,  98,  99,  97,  93,  88,  84,  85,  89,  94, 100, 102},
    {138, 137, 133, 127, 118, 108,  99,  99,  99, 101, 100,  99,  91,  85,  81,  80,  82,  88,  91,  95},
    {120, 118, 114, 109, 103,  98,  99, 102, 104, 106, 103,  97,  89,  81,  78,  76,  77,  82,  86,  88},
    {100,  99,  97,  96,  95, 100, 104, 109, 112, 112, 108,  96,  85,  78,  73,  71,  73,  76,  80,  83},
};
// clang-format on

bool onHeadOrNeck(double x, double y) {
  // The head ends at y = 0.61 and the neck shows from there to 0.85. The strip starts at the
  // centre, behind the head, so that no gap opens along the curved chin.
  return std::hypot(x / kHead.radiusX, (y - kHead.centreY) / kHead.radiusY) <= 1 ||
         (std::abs(x) < 0.32 && y > 0 && y < 0.85);
}

double brightness(double x, double y) {
  // Cell centres lie half a cell from the middle line, hence the 0.5. The absolute value mirrors
  // the half face onto the other side.
  const double column = std::abs(x) * kCellsPerWindow - 0.5;
  // y = 0 falls on row 19.5, halfway between the two middle rows.
  const double row = y * kCellsPerWindow + (kRows - 1) / 2.0;
  const auto along = [&](int r) {
    // Positions beyond the table take its nearest edge cell. This serves the middle line, where
    // the column falls to -0.5, and the neck, which reaches below the last row.
    const auto cell = [&](int c) -> double { return kHalfFace[clampIndex(r, kRows)][clampIndex(c, kColumns)]; };
    return std::lerp(cell(floorTo(column)), cell(floorTo(column) + 1), column - std::floor(column));
  };
  // Blends between four cells. At (0.25, 0), column 7.5 of rows 19 and 20 gives 154.5 and 160.5,
  // so the result is 157.5 / 170, about 0.93.
  return std::lerp(along(floorTo(row)), along(floorTo(row) + 1), row - std::floor(row)) / kFullyLitCell;
}

// Writes three bytes, so the picture needs three channels. A light of 0.5 gives 105, 80 and 65.
void paintSkin(double light, uint8_t* pixel) {
  for (const int skin : {210, 160, 130}) *pixel++ = roundTo<uint8_t>(skin * light);
}

class FaceSurface final : public Surface {
 public:
  // In view tangents.
  FaceSurface(Point centre, double side) : centre_(centre), side_(side) {
    // Converts one fully lit pixel, so that the surface's colour comes from the same painter as a
    // drawn face.
    Picture skin(1, 1);
    paintSkin(1, skin.pixel(0, 0));
    skin_ = yuvAt(skin, 0, 0);
  }

  Yuv sample(float x, float y, float /*footprint*/) const override {
    const auto light = static_cast<float>(brightness((x - centre_.x) / side_, (y - centre_.y) / side_));
    // Dimming a colour scales its luma and draws its chroma towards the neutral 128: at a light of
    // 0.5, a chroma of 100 becomes 114. The footprint goes unused because the shading is only
    // interpolated, not filtered to the pixel size.
    return {light * skin_.y, 128 + light * (skin_.u - 128), 128 + light * (skin_.v - 128)};
  }

 private:
  Point centre_;
  double side_;
  Yuv skin_;
};

}  // namespace

void drawFace(const DrawnFace& face, Picture& picture) {
  // Dividing by the side here lets one multiplication both turn an offset and scale it to face
  // units, so the side must not be 0.
  const double cosine = std::cos(face.degrees * std::numbers::pi / 180) / face.side;
  const double sine = std::sin(face.degrees * std::numbers::pi / 180) / face.side;
  // One side in each direction is enough at any angle, as the farthest point, a lower corner of
  // the neck, is about 0.91 sides from the centre. Clipping cuts off what lies outside the
  // picture.
  const ImageRect area = clipTo({face.x - face.side, face.y - face.side, face.x + face.side, face.y + face.side},
                                {0, 0, picture.width, picture.height});
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) {
      // Turns the pixel's offset back into the upright face. At 90 degrees, a pixel half a side to
      // the right of the centre gets across = 0 and down = 0.5, so the chin points right.
      const double across = (x - face.x) * cosine - (y - face.y) * sine;
      const double down = (x - face.x) * sine + (y - face.y) * cosine;
      if (onHeadOrNeck(across, down)) paintSkin(brightness(across, down), picture.pixel(x, y));
    }
  }
}

Layer faceLayer(const DrawnFace& face, const Camera& camera, double depth) {
  // Neither the outline nor the surface can be tilted.
  assert(face.degrees == 0);
  // The face's pixel position belongs to this camera. Going through a point at the given depth
  // accounts for the camera's position, rotation and lens; dividing by the depth then gives the
  // tangents from the rig's origin that layers use.
  const Vec3 spot = camera.pointAt({static_cast<double>(face.x), static_cast<double>(face.y)}, depth);
  const Point centre = {spot[0] / depth, spot[1] / depth};
  // A side of 200 pixels at a focal length of 1000 spans 0.2 in tangents, which makes the head's
  // horizontal radius 0.112. Unlike the centre, the size ignores rotation and lens distortion.
  const double side = face.side / camera.focal;
  return {std::make_shared<FaceSurface>(centre, side), depth,
          Ellipse{centre.x, centre.y + kHead.centreY * side, kHead.radiusX * side, kHead.radiusY * side}};
}

}  // namespace zelvorin::sim
