/*
 * Measures the region that a value forms in a mask: its box, centroid, mean distances, and a
 * signed distance map. The two size measures first find the centroid and then make a second pass
 * over the region around it. The map is built by marking edge pixels with 0, spreading distances
 * from them, and finally giving the inside its sign.
 */
#include "facemask/ops/geometry/measures.h"

#include "facemask/core/mask_math.h"
#include "facemask/ops/pixels.h"

namespace zelvorin::facemask {
namespace {

// The mean of term(x, y, squared distance from the centroid) over the value's pixels, of which there must be some.
template <typename Term>
int64_t meanOverRegion(const MaskMatrix& mask, int value, Point centre, Term term) {
  int64_t sum = 0;
  int64_t count = 0;
  forEachPixel(mask.bounds(), [&](int x, int y) {
    if (mask.row(y)[x] != value) return;
    sum += term(x, y, squaredLength(Point{x, y} - centre));
    ++count;
  });
  // The callers return early when the centroid is (-1, -1), which keeps the count above 0 here.
  return sum / count;
}

}  // namespace

MaskStatus maskBoundingBox(const MaskMatrix* mask, InclusiveRect* box) {
  if (mask == nullptr || box == nullptr) return MaskStatus::kNullArgument;
  const PixelSpread spread = spreadOf(mask->plane(), [](int pixel) { return pixel != 0; });
  *box = spread.count > 0 ? spread.box : InclusiveRect{mask->width - 1, mask->height - 1, 0, 0};
  return MaskStatus::kOk;
}

MaskStatus valueCentroid(const MaskMatrix* mask, int value, Point* centre) {
  if (mask == nullptr || centre == nullptr) return MaskStatus::kNullArgument;
  // A value outside 0 to 255 matches no pixel and gives (-1, -1).
  const PixelSpread spread = spreadOf(mask->plane(), [=](int pixel) { return pixel == value; });
  *centre = spread.count > 0 ? spread.centre() : Point{-1, -1};
  return MaskStatus::kOk;
}

MaskStatus valueCentroidEdgeDistance(const MaskMatrix* mask, Point* centre, int64_t* distance, int value) {
  if (distance == nullptr) return MaskStatus::kNullArgument;
  RETURN_IF_FAILED(valueCentroid(mask, value, centre));
  // A real centroid is never negative, so this means an empty region; the distance is then left
  // unwritten.
  if (centre->x < 0) return MaskStatus::kOk;
  const ImageRect interior = interiorOf(mask->bounds(), 1);
  *distance = meanOverRegion(*mask, value, *centre, [&](int x, int y, int64_t squared) {
    // The interior test comes first, so pixels on the mask's border count as edge without a look
    // at their neighbours. A 5 x 5 block away from the border has 16 edge pixels whose
    // whole-number roots are 2, giving 32 / 25 = 1.
    const bool inside = interior.contains(x, y) && matchesNeighbours(mask->plane(), x, y);
    return inside ? 0 : maskIsqrt32(saturate<uint32_t>(squared));
  });
  return MaskStatus::kOk;
}

MaskStatus valueCentroidRmsDistance(const MaskMatrix* mask, Point* centre, int64_t* distance, int value) {
  if (distance == nullptr) return MaskStatus::kNullArgument;
  RETURN_IF_FAILED(valueCentroid(mask, value, centre));
  if (centre->x < 0) return MaskStatus::kOk;
  // The root is taken once, of the mean. For a 5 x 5 block the mean square is 4 and the result 2.
  const int64_t meanSquare = meanOverRegion(*mask, value, *centre, [](int, int, int64_t squared) { return squared; });
  *distance = maskIsqrt32(saturate<uint32_t>(meanSquare));
  return MaskStatus::kOk;
}

// The city-block distance is separable, so a pass each way along the rows and along the columns gives what the four
// diagonal sweeps of a chamfer transform give.
void spreadCityBlockDistance(Plane<int32_t> distances) {
  // No value exceeds kUnreachedDistance and relaxing never raises one, so adding 1 cannot
  // overflow.
  const auto relax = [](int32_t& distance, int32_t neighbour) { distance = std::min(distance, neighbour + 1); };
  const auto relaxRow = [&](int y, int neighbourY) {
    for (int x = 0; x < distances.width; ++x) relax(distances.row(y)[x], distances.row(neighbourY)[x]);
  };
  for (int y = 0; y < distances.height; ++y) {
    int32_t* row = distances.row(y);
    for (int x = 1; x < distances.width; ++x) relax(row[x], row[x - 1]);
    for (int x = distances.width - 2; x >= 0; --x) relax(row[x], row[x + 1]);
  }
  // Each row now holds distances to the zeros in that row. Going down in order carries them on:
  // from a lone zero at (0, 0), pixel (3, 0) has 3 and (3, 2) gets 5. The upward pass does the
  // same for zeros further down.
  for (int y = 1; y < distances.height; ++y) relaxRow(y, y - 1);
  for (int y = distances.height - 2; y >= 0; --y) relaxRow(y, y + 1);
}

MaskStatus signedCityBlockDistance(const MaskMatrix* mask, const MaskMatrix* distances, int value) {
  if (mask == nullptr || distances == nullptr) return MaskStatus::kNullArgument;
  if (!sameSize(*mask, *distances)) return MaskStatus::kBadValue;
  const Plane<const uint8_t> pixels = mask->plane();
  const Plane<int32_t> map = distances->plane<int32_t>();
  forEachPixel(mask->bounds(), [&](int x, int y) {
    const bool edge = pixels.at(x, y) == value && !isSolidAround(pixels, x, y, pixels.at(x, y));
    map.at(x, y) = edge ? 0 : kUnreachedDistance;
  });
  spreadCityBlockDistance(map);
  // The sign comes last because spreading takes minima, which negative values would upset. Across
  // an edge the map reads 2, 1, 0, -1, -2, with the 0 on the region's own pixel. If the value is
  // absent, the map stays at kUnreachedDistance.
  forEachPixel(mask->bounds(), [&](int x, int y) {
    if (pixels.at(x, y) == value) map.at(x, y) = -map.at(x, y);
  });
  return MaskStatus::kOk;
}

}  // namespace zelvorin::facemask
