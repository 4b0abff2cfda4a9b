/*
 * Makes scaled crops of a gray image around a point, either by bilinear sampling or by averaging
 * areas of an integral image. Both start with geometryOf, which finds the destination pixels that
 * have a source and the source position of the destination's corner. The loops then write that
 * rectangle alone, and clamp their source positions through within. At a scale of about 1 the
 * averaging version copies pixels instead.
 */
#include "face/image/centred_crop.h"

#include "runtime/numeric.h"

namespace zelvorin::face {
namespace {

// A scale and its inverse with `bits` binary places.
struct FixedScale {
  // With 10 bits, a scale of 1.5 gives forward 1536 and inverse 682. The forward factor turns
  // destination lengths into source lengths, and the inverse does the opposite.
  int bits;
  int64_t forward;
  int64_t inverse;

  int64_t rounded(int64_t value) const { return (value + (int64_t{1} << (bits - 1))) >> bits; }
};

struct CropGeometry {
  ImageRect written;  // of the destination
  FacePoint origin;   // of the destination in the source
};

CropGeometry geometryOf(Plane<uint8_t> out, Plane<const uint8_t> source, FixedScale scale, FacePoint centre) {
  // For an output 48 wide at scale 1.5, the reach is 36 source pixels to either side of the
  // centre.
  const int64_t reach = scale.rounded(out.width * scale.forward) / 2;
  const auto lost = [&](int64_t overhang) {
    // The cap keeps a centre far outside the source from overflowing the int margins.
    return static_cast<int>(std::min<int64_t>(scale.rounded((overhang + 1) * scale.inverse), INT16_MAX));
  };
  ImageRect written = out.bounds();
  // With that reach and a centre at 20, the overhang of 16 costs 11 destination columns, rounded
  // up to 12. The top margin is not rounded to a multiple of 4.
  if (centre.x < reach) written.left = alignUp(lost(reach - centre.x), 4);
  if (centre.y < reach) written.top = lost(reach - centre.y);
  if (centre.x + reach >= source.width) written.right -= lost(centre.x + reach - source.width);
  if (centre.y + reach >= source.height) written.bottom -= lost(centre.y + reach - source.height);
  return {clipTo(written, out.bounds()),
          {saturate<int32_t>(centre.x - scale.rounded(out.width / 2 * scale.forward)),
           saturate<int32_t>(centre.y - scale.rounded(out.height / 2 * scale.forward))}};
}

// The margins of a crop are estimates, and can leave it a few pixels outside the source.
int within(int64_t index, int size) { return clampIndex(saturate<int>(index), size); }

// A place on one axis of an integral image, in 128ths between two entries.
struct Edge {
  int before;
  int after;
  int fraction;
};

// In units of 2^-14.
int64_t integralAt(Plane<const uint32_t> integral, Edge x, Edge y) {
  // Each axis contributes weights that add up to 128, so the product of both is 2^14. A 32-bit
  // entry times that still fits in 64 bits.
  const auto along = [&](int row) {
    return int64_t{integral.at(x.before, row)} * (128 - x.fraction) + int64_t{integral.at(x.after, row)} * x.fraction;
  };
  return along(y.before) * (128 - y.fraction) + along(y.after) * y.fraction;
}

void copyCrop(Plane<const uint8_t> source, Plane<uint8_t> out, const CropGeometry& crop) {
  for (int y = crop.written.top; y < crop.written.bottom; ++y) {
    const uint8_t* row = source.row(within(int64_t{crop.origin.y} + y, source.height));
    for (int x = crop.written.left; x < crop.written.right; ++x) {
      out.at(x, y) = row[within(int64_t{crop.origin.x} + x, source.width)];
    }
  }
}

}  // namespace

void cropResizeFixed10(Plane<uint8_t> out, Plane<const uint8_t> source, float scale, FacePoint centre) {
  const FixedScale fixed{10, truncateTo(double{scale} * 1024), truncateTo(1024 / double{scale})};
  const auto [written, origin] = geometryOf(out, source, fixed, centre);
  const auto position = [&](int64_t start, int index) {
    // Pixel centres are mapped onto pixel centres. At scale 2, index 0 lands half a pixel past the
    // start, midway between two source pixels.
    return start * 1024 + (fixed.forward >> 1) - 512 + index * fixed.forward;
  };
  for (int y = written.top; y < written.bottom; ++y) {
    const int64_t down = position(origin.y, y);
    const uint8_t* upperRow = source.row(within(down >> 10, source.height));
    const uint8_t* lowerRow = source.row(within((down >> 10) + 1, source.height));
    for (int x = written.left; x < written.right; ++x) {
      const int64_t across = position(origin.x, x);
      // For positions left of the source the shift rounds down and the mask gives the matching
      // fraction: -512 splits into pixel -1 and 512.
      const int left = within(across >> 10, source.width);
      const int right = within((across >> 10) + 1, source.width);
      const int64_t upper = upperRow[left] * 1024 + (upperRow[right] - upperRow[left]) * (across & 1023);
      const int64_t lower = lowerRow[left] * 1024 + (lowerRow[right] - lowerRow[left]) * (across & 1023);
      // Both interpolations multiply by 1024, hence the shift by 20, which drops the fraction
      // instead of rounding.
      out.at(x, y) = static_cast<uint8_t>((upper * 1024 + (lower - upper) * (down & 1023)) >> 20);
    }
  }
}

void cropAreaFromIntegral(std::span<int32_t> indexTables, Plane<const uint8_t> source, Plane<uint8_t> out,
                          Plane<const uint32_t> integral, FacePoint centre, float scale) {
  const FixedScale fixed{16, truncateTo(double{scale} * 65536 + 0.5), truncateTo(65536 / double{scale})};
  const CropGeometry crop = geometryOf(out, source, fixed, centre);
  // Scales below 1 also end up here and are copied without any resizing.
  if (scale - 1 < 0.00001f) return copyCrop(source, out, crop);

  // One entry more than the longer side is needed, because the last pixel's far edge is looked up
  // at its index plus 1.
  const int edges = std::max(out.width, out.height) + 1;
  assert(std::ssize(indexTables) >= 2 * edges);
  const std::span<int32_t> wholes = indexTables.first(edges);
  const std::span<int32_t> fractions = indexTables.subspan(edges, edges);
  // Both axes share these tables. At scale 1.5, entry 3 lies at 4.5 and is stored as 4 and 64.
  for (int i = 0; i < edges; ++i) {
    const float place = scale * static_cast<float>(i);
    wholes[i] = truncateTo(place);
    fractions[i] = truncateTo((place - std::trunc(place)) * 128);
  }
  const auto edge = [&](int64_t start, int index, int size) {
    return Edge{within(start + wholes[index], size), within(start + wholes[index] + 1, size), fractions[index]};
  };

  // The reciprocal of a pixel's source area in 16-bit fixed point; scale 1.5 gives 29127.
  const int64_t perArea = truncateTo(65536 / (double{scale} * scale) + 0.5);
  for (int y = crop.written.top; y < crop.written.bottom; ++y) {
    // The integral has one row and one column more than the source, hence the sizes plus 1. A
    // pixel's bottom edge is the next pixel's top edge, so neighbouring areas neither overlap nor
    // leave gaps.
    const Edge top = edge(crop.origin.y, y, source.height + 1);
    const Edge bottom = edge(crop.origin.y, y + 1, source.height + 1);
    for (int x = crop.written.left; x < crop.written.right; ++x) {
      const Edge left = edge(crop.origin.x, x, source.width + 1);
      const Edge right = edge(crop.origin.x, x + 1, source.width + 1);
      const int64_t sum = integralAt(integral, left, top) - integralAt(integral, right, top) -
                          integralAt(integral, left, bottom) + integralAt(integral, right, bottom);
      out.at(x, y) = saturate<uint8_t>((sum >> 14) * perArea >> 16);
    }
  }
}

}  // namespace zelvorin::face
