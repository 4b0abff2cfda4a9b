/*
 * Builds small matrices from random values, a function of position or a literal list, and reads
 * them back or compares them for the tests. matOf and matIs both go through generateMat, matIs to
 * compute its expected values in double. Channel values count as extra columns, so a row holds
 * width times channels of them.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <random>
#include <vector>

#include "qel/mat.h"
#include "tests/support/images.h"

namespace zelvorin::qel {

using test::planesMatch;

// Random values in a view with a gap between its rows, whose last element is the last of its buffer.
template <typename T>
Mat randomMat(Size size, int channels = 1, double low = 0, double high = 256, uint32_t seed = 1) {
  constexpr int kGap = 3;
  Mat whole(size.height, size.width + kGap, makeType(DataDepth<T>::value, channels));
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> values(low, high);
  // The gap is filled too, so code that strays into it meets random values. The cast truncates,
  // which turns the default range into bytes 0 to 255.
  std::generate_n(whole.ptr<T>(), whole.size().area() * channels, [&] { return static_cast<T>(values(random)); });
  return Mat(whole, Rect{kGap, 0, size.width, size.height});
}

// valueAt(x, y), where x counts channel values.
template <typename T, typename Value>
Mat generateMat(Size size, const Value& valueAt, int channels = 1) {
  Mat mat(size, makeType(DataDepth<T>::value, channels));
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width * channels; ++x) mat.ptr<T>(y)[x] = static_cast<T>(valueAt(x, y));
  }
  return mat;
}

template <typename T>
Mat matOf(int rows, std::initializer_list<T> values, int channels = 1) {
  // Six values in one row of two channels give perRow 6 and a width of 3. The count must divide
  // evenly by rows and channels.
  const int perRow = static_cast<int>(values.size()) / rows;
  return generateMat<T>(
      {perRow / channels, rows}, [&](int x, int y) { return values.begin()[y * perRow + x]; }, channels);
}

template <typename T>
std::vector<T> valuesOf(const Mat& mat) {
  EXPECT_EQ(mat.depth(), DataDepth<T>::value);
  std::vector<T> values;
  for (int y = 0; y < mat.rows; ++y)
    values.insert(values.end(), mat.ptr<T>(y), mat.ptr<T>(y) + mat.cols * mat.channels());
  return values;
}

inline Mat cloneOf(const Mat& mat) {
  Mat copy;
  mat.copyTo(copy);
  return copy;
}

// Compares every channel value with expectedAt(x, y).
template <typename T, typename Value>
testing::AssertionResult matIs(const Mat& actual, Size size, const Value& expectedAt, double tolerance = 0) {
  if (actual.depth() != DataDepth<T>::value) return testing::AssertionFailure() << "the depth is " << actual.depth();
  const Mat expected = generateMat<double>(size, expectedAt, actual.channels());
  return planesMatch(actual.plane<T>(), expected.plane<double>(), tolerance);
}

}  // namespace zelvorin::qel
