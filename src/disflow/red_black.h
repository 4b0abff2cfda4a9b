#pragma once

#include "denseflow/engine.h"

namespace zelvorin::denseflow {

// Pixel (x, y) is red when x + y is even. Its four edge neighbours have the other colour.
enum class Colour { kRed, kBlack };

constexpr Colour opposite(Colour colour) { return colour == Colour::kRed ? Colour::kBlack : Colour::kRed; }

// The image column, 0 or 1, of a colour's first pixel in row y.
constexpr int firstColumn(Colour colour, int y) { return (y & 1) ^ (colour == Colour::kBlack ? 1 : 0); }

// A float image stored as a checkerboard, so that the pixels of one colour in one row lie side by side. Each colour
// has a border of one element all round.
//
// With s = firstColumn(colour, y), pixel k of a row has these neighbours in the other colour: k - 1 + s to its left,
// k + s to its right, and k in the rows above and below.
struct RedBlackPair {
  Mat red;
  Mat black;
  int evenRowRedCount = 0;
  int oddRowRedCount = 0;
  int evenRowBlackCount = 0;
  int oddRowBlackCount = 0;

  // The elements are uninitialised; the buffers are kept when the size is unchanged.
  void create(int rows, int cols);
  // Zeroes pixels and borders.
  void clear();

  int rows() const { return red.rows - 2; }
  int count(Colour colour, int y) const {
    if (colour == Colour::kRed) return y % 2 == 0 ? evenRowRedCount : oddRowRedCount;
    return y % 2 == 0 ? evenRowBlackCount : oddRowBlackCount;
  }

  // The first pixel of a colour in image row y, from -1 to rows().
  float* row(Colour colour, int y) { return (colour == Colour::kRed ? red : black).ptr<float>(y + 1) + 1; }
  const float* row(Colour colour, int y) const { return const_cast<RedBlackPair*>(this)->row(colour, y); }
};

// Copies a k32F image into a pair of its size, and fills the borders so that a neighbour outside the image is a copy
// of the pixel itself.
void RedBlackSplit(const Mat& src, RedBlackPair& pair);

// Restores those copies after the pixels have changed.
void RedBlackRefreshBorders(RedBlackPair& pair);

// Copies the pixels back into an existing k32F image of their size.
void RedBlackMerge(const RedBlackPair& pair, Mat& dst);

}  // namespace zelvorin::denseflow
