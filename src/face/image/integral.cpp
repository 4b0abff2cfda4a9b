/*
 * Builds integral images of 8-bit pixels and takes box means from a 16-bit one. All builders share
 * the loop in integrate and differ in the width of the sum and in what a pixel adds: its value or
 * its square, in one case after halving. The FaceImage builders check types and sizes in
 * integrateImages and return silently on a mismatch, whereas the Plane builders only assert their
 * sizes.
 */
#include "face/image/integral.h"

#include <algorithm>

#include "face/image/square_roots.h"
#include "runtime/numeric.h"

namespace zelvorin::face {
namespace {

// The integral of term(pixel), into rows `step` bytes apart. A 64-bit image in an arena may be misaligned.
template <typename Sum, typename Term>
void integrate(Plane<const uint8_t> source, void* integral, ptrdiff_t step, Term term) {
  auto* above = static_cast<uint8_t*>(integral);
  // The zero row here and the zero that starts each later row let a box at the top or left edge be
  // summed like any other.
  std::fill_n(above, (source.width + 1) * sizeof(Sum), uint8_t{0});
  for (int y = 0; y < source.height; ++y, above += step) {
    const uint8_t* pixels = source.row(y);
    uint8_t* row = above + step;
    Sum running = 0;
    storeUnaligned(row, running);
    for (int x = 0; x < source.width; ++x) {
      const size_t at = (x + 1) * sizeof(Sum);
      running = static_cast<Sum>(running + term(pixels[x]));
      // `running` is the sum of this row so far and the entry above covers all earlier rows.
      // Pixels 1 2 over 3 4 give the rows 0 0 0, 0 1 3 and 0 4 10, the last entry being 7 + 3.
      storeUnaligned(row + at, static_cast<Sum>(running + loadUnaligned<Sum>(above + at)));
    }
  }
}

constexpr auto kPixel = [](uint8_t pixel) { return pixel; };
constexpr auto kSquare = [](uint8_t pixel) { return squaresTable[pixel]; };

void integrateImages(const FaceImage& sourceImage, const FaceImage& sumImage, const FaceImage* squareImage,
                     bool allowWideSquares) {
  const FaceMat source = matrixOf(sourceImage);
  const FaceMat sums = matrixOf(sumImage);
  if (source.data == nullptr || source.type() != kMatU8 || sums.type() != kMatS32) return;
  if (sums.cols != source.cols + 1 || sums.rows != source.rows + 1) return;

  const Plane<const uint8_t> pixels(source.data, source.cols, source.rows, source.step);
  // Squares are checked and built before the sums, so an unfit squares image leaves both outputs
  // untouched.
  if (squareImage != nullptr) {
    const FaceMat squares = matrixOf(*squareImage);
    if (squares.cols < sums.cols || squares.rows < sums.rows) return;
    if (squares.type() == kMatS32) {
      // The matrix is signed but is filled as uint32_t, so that a large total wraps instead of
      // overflowing a signed type.
      integrate<uint32_t>(pixels, squares.data, squares.step, kSquare);
    } else if (squares.type() == kMatS64 && allowWideSquares) {
      integrate<uint64_t>(pixels, squares.data, squares.step, kSquare);
    } else {
      return;
    }
  }
  integrate<uint32_t>(pixels, sums.data, sums.step, kPixel);
}

// Halving trades the lowest bit for room: 16 bits hold the sum of 257 pixels of 255, but of 516
// pixels of 127. Plane strides count elements and integrate wants bytes, hence the factors 2 and
// 4.
void integratePair(Plane<const uint8_t> source, Plane<uint16_t> sums, Plane<uint32_t> squares, int shift) {
  assert(sums.width > source.width && sums.height > source.height);
  integrate<uint16_t>(source, sums.data, sums.stride * 2, [shift](uint8_t pixel) { return pixel >> shift; });
  if (squares.data == nullptr) return;
  assert(squares.width > source.width && squares.height > source.height);
  integrate<uint32_t>(source, squares.data, squares.stride * 4,
                      [shift](uint8_t pixel) { return squaresTable[pixel >> shift]; });
}

}  // namespace

void integralWithSquares(const FaceImage& source, const FaceImage& sums, const FaceImage* squares) {
  integrateImages(source, sums, squares, false);
}

void integralWithSquaresAlt(const FaceImage& source, const FaceImage& sums, const FaceImage* squares) {
  integrateImages(source, sums, squares, true);
}

void buildIntegralU16Squares(Plane<const uint8_t> source, Plane<uint16_t> sums, Plane<uint32_t> squares) {
  integratePair(source, sums, squares, 0);
}

void buildIntegralPair(Plane<const uint8_t> source, Plane<uint16_t> sums, Plane<uint32_t> squares) {
  integratePair(source, sums, squares, 1);
}

void boxMeanFromIntegral16(const FaceImage& means, const FaceImage& integral16, FaceSize area, int level,
                           FacePoint origin) {
  const int side = 1 << level;
  // An area no wider than the box has no means, and each row visited is then cleared whole.
  const int columns = std::max(area.width - side, 0);
  const Plane<const uint16_t> integral = integral16.view<uint16_t>();
  for (int y = origin.y; y < origin.y + area.height - side; ++y) {
    const uint16_t* top = integral.row(y) + origin.x;
    const uint16_t* bottom = integral.row(y + side) + origin.x;
    uint8_t* out = means.view().row(y) + origin.x;
    for (int x = 0; x < columns; ++x) {
      // The corners have wrapped at 16 bits, so this int can be off by a multiple of 65536.
      // Shifted by up to 8 bits, that is still a multiple of 256 and vanishes in the cast; at
      // level 5 it would be a multiple of 64 and could remain.
      out[x] = static_cast<uint8_t>((top[x] - top[x + side] - bottom[x] + bottom[x + side]) >> (2 * level));
    }
    std::fill(out + columns, out + area.width, uint8_t{0});
  }
}

}  // namespace zelvorin::face
