// Masks drawn as text, random ones, and colour matrices.
#pragma once

#include <string>
#include <vector>

#include "facemask/ops/pixels.h"
#include "facemask/ops/region/region_mask.h"
#include "tests/facemask/core/test_image.h"
#include "tests/support/images.h"

namespace zelvorin::facemask {

using test::planesMatch;
constexpr MaskStatus kOk = MaskStatus::kOk;

// '#' is 255, '+' is 128 and '.' is 0.
using Art = std::vector<std::string>;

// The first line sets the width, so the picture needs at least one line and no line may be shorter
// than the first. Characters other than '#' and '+' give 0.
inline OwnedMatrix drawn(const Art& art) {
  OwnedMatrix mask = filledMatrix(static_cast<int>(art[0].size()), static_cast<int>(art.size()));
  forEachPixel(mask->bounds(), [&](int x, int y) {
    mask->row(y)[x] = art[y][x] == '#' ? 255 : art[y][x] == '+' ? 128 : 0;
  });
  return mask;
}

// The reverse of drawn. Other values print as '?', so a stray value shows up in a comparison and
// does not pass for background.
inline Art artOf(Plane<const uint8_t> mask) {
  Art art(mask.height);
  forEachPixel(mask.bounds(), [&](int x, int y) {
    const int value = mask.at(x, y);
    art[y] += value == 255 ? '#' : value == 128 ? '+' : value == 0 ? '.' : '?';
  });
  return art;
}

// Rectangles may overlap or repeat, since each simply paints kFace over what is there.
inline OwnedMatrix withRects(int width, int height, const std::vector<ImageRect>& rects) {
  OwnedMatrix mask = filledMatrix(width, height);
  for (const ImageRect& rect : rects) fillPlane(mask->plane().crop(rect), kFace);
  return mask;
}

// The result owns the new matrix and holds the same allocator it was made with. Bits are per
// channel: 32 bits with 4 channels hold four integers per pixel.
inline OwnedMatrix blank(int width, int height, int bits, int channels = 1) {
  return OwnedMatrix(kHeap, createMaskMatrix(kHeap, width, height, bits, channels));
}

inline OwnedMatrix copyOf(const OwnedMatrix& matrix) {
  return OwnedMatrix(kHeap, cloneMaskMatrix(kHeap, matrix.get()));
}

inline OwnedMatrix randomBytes(int width, int height, uint32_t seed, int channels = 1) {
  OwnedMatrix matrix = blank(width, height, 8, channels);
  std::mt19937 random(seed);
  // Here x counts bytes of a row, not pixels, hence the bounds of the plane and not of the matrix.
  // The generator's sequence is fixed by the standard, so a seed gives the same bytes everywhere.
  forEachPixel(matrix->plane().bounds(), [&](int x, int y) { matrix->row(y)[x] = static_cast<uint8_t>(random()); });
  return matrix;
}

// A byte becomes face when it is below the given share of 256. At 50 these are the values 0 to
// 127, at 0 none and at 100 all of them.
inline OwnedMatrix randomMask(int width, int height, uint32_t seed, int percentFace) {
  OwnedMatrix mask = randomBytes(width, height, seed);
  forEachPixel(mask->bounds(),
               [&](int x, int y) { mask->row(y)[x] = mask->row(y)[x] * 100 < percentFace * 256 ? 255 : 0; });
  return mask;
}

// A three-channel matrix of colourOf(x, y).
template <typename ColourOf>
OwnedMatrix painted(int width, int height, ColourOf colourOf) {
  OwnedMatrix image = blank(width, height, 8, 3);
  forEachPixel(image->bounds(), [&](int x, int y) {
    const Colour colour = colourOf(x, y);
    uint8_t* out = image->row(y) + 3 * x;
    // Channel values must lie between 0 and 255, as the cast would wrap others round.
    for (const int value : {colour.c0, colour.c1, colour.c2}) *out++ = static_cast<uint8_t>(value);
  });
  return image;
}

// The colour with up to 2 added to or taken from each channel.
inline Colour grainy(Colour colour, int x, int y) {
  // Each remainder is 0 to 4 for coordinates that are not negative, so the offset runs from -2 to
  // 2. It depends only on the position, which makes the grain repeatable.
  return {colour.c0 + (x * 7 + y * 3) % 5 - 2, colour.c1 + (x * 3 + y) % 5 - 2, colour.c2 + (x + y * 2) % 5 - 2};
}

inline int64_t countOf(Plane<const uint8_t> mask, int value = kFace) {
  return spreadOf(mask, [=](int pixel) { return pixel == value; }).count;
}

// The result points into the matrix's own pixels, so the matrix must outlive it.
inline RegionMask regionOver(const OwnedMatrix& mask, const ImageRect& region) {
  return {mask->data, mask->rowBytes, mask->width, mask->height, region};
}

}  // namespace zelvorin::facemask
