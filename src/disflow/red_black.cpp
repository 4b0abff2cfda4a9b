/*
 * Converts between a plain float image and its checkerboard form, and keeps the borders equal to
 * the nearest edge pixels. Splitting fills pixels and borders, refreshing redoes the borders from
 * pixels that have changed, and merging reads pixels alone. Both fillers treat the side borders
 * first, because copyBorderRows copies those along with the rows.
 */
#include "disflow/red_black.h"

#include <algorithm>

namespace zelvorin::denseflow {
namespace {

constexpr Colour colourOfEvenColumns(int y) { return y % 2 == 0 ? Colour::kRed : Colour::kBlack; }

void copyBorderRows(RedBlackPair& pair) {
  const int width = pair.red.cols;
  const int lastRow = pair.rows() - 1;
  for (const Colour colour : {Colour::kRed, Colour::kBlack}) {
    // The neighbour above pixel k of one colour is element k of the other, so the border row of a
    // colour takes its values from the opposite colour.
    std::copy_n(pair.row(opposite(colour), 0) - 1, width, pair.row(colour, -1) - 1);
    std::copy_n(pair.row(opposite(colour), lastRow) - 1, width, pair.row(colour, lastRow + 1) - 1);
  }
}

}  // namespace

void RedBlackPair::create(int rows, int cols) {
  // With 5 columns an even row has 3 red and 2 black pixels, and an odd row the reverse. Both
  // buffers therefore get the larger width.
  evenRowRedCount = oddRowBlackCount = (cols + 1) / 2;
  oddRowRedCount = evenRowBlackCount = cols / 2;
  red.create(rows + 2, evenRowRedCount + 2, qel::k32F);
  black.create(rows + 2, evenRowRedCount + 2, qel::k32F);
}

void RedBlackPair::clear() {
  red.fillBytes(0);
  black.fillBytes(0);
}

void RedBlackSplit(const Mat& src, RedBlackPair& pair) {
  const int cols = src.cols;
  for (int y = 0; y < src.rows; ++y) {
    const float* pixels = src.ptr<float>(y);
    float* even = pair.row(colourOfEvenColumns(y), y);
    float* odd = pair.row(opposite(colourOfEvenColumns(y)), y);
    even[-1] = odd[-1] = pixels[0];
    for (int k = 0; k < cols / 2; ++k) {
      even[k] = pixels[2 * k];
      odd[k] = pixels[2 * k + 1];
    }
    // With 4 columns this writes only the border, k = 2. With 5 it runs over k = 2 and 3, and
    // even[2] is the last real pixel.
    for (int k = cols / 2; k <= (cols + 1) / 2; ++k) even[k] = odd[k] = pixels[cols - 1];
  }
  copyBorderRows(pair);
}

void RedBlackRefreshBorders(RedBlackPair& pair) {
  const int evenCount = pair.evenRowRedCount, oddCount = pair.evenRowBlackCount;
  for (int y = 0; y < pair.rows(); ++y) {
    float* even = pair.row(colourOfEvenColumns(y), y);
    float* odd = pair.row(opposite(colourOfEvenColumns(y)), y);
    odd[-1] = even[0];
    // Only the colour that lacks the last column is read beyond it: odd when the width is odd,
    // otherwise even.
    if (evenCount > oddCount) {
      odd[oddCount] = even[evenCount - 1];
    } else {
      even[evenCount] = odd[oddCount - 1];
    }
  }
  copyBorderRows(pair);
}

void RedBlackMerge(const RedBlackPair& pair, Mat& dst) {
  const int cols = dst.cols;
  for (int y = 0; y < dst.rows; ++y) {
    float* pixels = dst.ptr<float>(y);
    const float* even = pair.row(colourOfEvenColumns(y), y);
    const float* odd = pair.row(opposite(colourOfEvenColumns(y)), y);
    for (int k = 0; k < cols / 2; ++k) {
      pixels[2 * k] = even[k];
      pixels[2 * k + 1] = odd[k];
    }
    if (cols % 2 != 0) pixels[cols - 1] = even[cols / 2];
  }
}

}  // namespace zelvorin::denseflow
