/*
 * Decomposes a matrix in place: Householder reflections reduce it to an upper bidiagonal form, the
 * reflections are multiplied out into V and U, and implicit-shift QR sweeps then drive the entries
 * above the diagonal to zero. Values are isolated from the last to the first, each sweep turning
 * the columns of U and V along with the bidiagonal entries so that their product keeps its value.
 * A final sort puts the largest value first. All the steps share the caller's arrays and the norm
 * found during the reduction.
 */
#include "calib/math/svd.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "calib/math/matrix.h"

namespace zelvorin::calib {
namespace {

constexpr int kMaxSweeps = 30;

template <typename T>
T hypotenuse(T a, T b) {
  return std::sqrt(a * a + b * b);
}

// A row or a column of a matrix.
template <typename T>
struct Line {
  T* first;
  int step;

  T& operator[](int index) const { return first[index * step]; }
};

template <typename T>
T dot(Line<T> a, Line<T> b, int begin, int end) {
  T sum = 0;
  for (int i = begin; i < end; ++i) sum += a[i] * b[i];
  return sum;
}

template <typename T>
void addScaled(Line<T> to, T factor, Line<T> from, int begin, int end) {
  for (int i = begin; i < end; ++i) to[i] += factor * from[i];
}

template <typename T>
void scale(Line<T> line, T factor, int begin, int end) {
  for (int i = begin; i < end; ++i) line[i] *= factor;
}

// Finds the Householder reflection that folds line[begin, end) onto its first entry, leaves its vector in the line and
// applies it to the `followers` lines that come after, `spacing` elements apart. Returns the folded entry.
template <typename T>
T reflect(Line<T> line, int begin, int end, int followers, int spacing) {
  // Dividing by the sum of the sizes keeps the squares from overflowing or vanishing. For {3, 4}
  // it is 7, the folded entry becomes -5/7 and the function returns -5.
  T magnitude = 0;
  for (int i = begin; i < end; ++i) magnitude += std::abs(line[i]);
  // A zero stretch needs no reflection. The returned 0 later tells the accumulating steps to skip
  // it.
  if (magnitude == 0) return 0;
  for (int i = begin; i < end; ++i) line[i] /= magnitude;

  const T squares = dot(line, line, begin, end);
  // The sign is opposite to the first entry's, so the subtraction below adds two sizes and loses
  // no digits.
  const T folded = line[begin] >= 0 ? -std::sqrt(squares) : std::sqrt(squares);
  const T divisor = line[begin] * folded - squares;
  line[begin] -= folded;
  for (int k = 1; k <= followers; ++k) {
    // For a column the followers are the next columns, one element apart; for a row they are the
    // next rows, n elements apart.
    const Line<T> other{line.first + k * spacing, line.step};
    addScaled(other, dot(line, other, begin, end) / divisor, line, begin, end);
  }
  scale(line, magnitude, begin, end);
  return magnitude * folded;
}

template <typename T>
void rotateColumns(const Matrix<T>& m, int i, int j, T cosine, T sine) {
  for (int row = 0; row < m.rows; ++row) {
    const T a = m.at(row, i), b = m.at(row, j);
    m.at(row, i) = a * cosine + b * sine;
    m.at(row, j) = b * cosine - a * sine;
  }
}

template <typename T>
class Decomposition {
 public:
  Decomposition(T* a, int m, int n, T* w, T* v, T* work)
      : u_{kHeap, m, n, a}, v_{kHeap, n, n, v}, diagonal_(w), upper_(work), m_(m), n_(n) {}

  // The order matters. The row reflections are kept in the upper triangle of U, where
  // accumulateRight reads them before accumulateLeft clears it, and both need the diagonal and
  // upper entries before the sweeps change them.
  void run() {
    bidiagonalise();
    accumulateRight();
    accumulateLeft();
    for (int last = n_ - 1; last >= 0; --last) isolateValue(last);
    sortDescending();
  }

 private:
  Line<T> uRow(int i) const { return {u_.row(i), 1}; }
  Line<T> uColumn(int i) const { return {u_.data + i, n_}; }
  Line<T> vColumn(int i) const { return {v_.data + i, n_}; }
  // True when the value is lost in rounding beside the norm. With a norm of 1 that is near 6e-8 in
  // float and 1e-16 in double.
  bool negligible(T value) const { return std::abs(value) + norm_ == norm_; }

  void bidiagonalise() {
    // The first column has nothing above its diagonal entry.
    upper_[0] = 0;
    for (int i = 0; i < n_; ++i) {
      diagonal_[i] = reflect(uColumn(i), i, m_, n_ - 1 - i, 1);
      if (i + 1 < n_) upper_[i + 1] = reflect(uRow(i), i + 1, n_, m_ - 1 - i, n_);
      // The largest column sum of the bidiagonal form, which sets the scale for negligible.
      norm_ = std::max(norm_, std::abs(diagonal_[i]) + std::abs(upper_[i]));
    }
  }

  void accumulateRight() {
    // Going backwards, each reflection meets only the trailing block of V that is already built.
    for (int i = n_ - 1; i >= 0; --i) {
      const int next = i + 1;
      if (next < n_ && upper_[next] != 0) {
        // Two divisions in a row avoid forming a product of the divisors that could underflow.
        for (int j = next; j < n_; ++j) v_.at(j, i) = u_.at(i, j) / u_.at(i, next) / upper_[next];
        for (int j = next; j < n_; ++j) addScaled(vColumn(j), dot(uRow(i), vColumn(j), next, n_), vColumn(i), next, n_);
      }
      for (int j = next; j < n_; ++j) v_.at(i, j) = v_.at(j, i) = 0;
      v_.at(i, i) = 1;
    }
  }

  void accumulateLeft() {
    for (int i = n_ - 1; i >= 0; --i) {
      for (int j = i + 1; j < n_; ++j) u_.at(i, j) = 0;
      T reciprocal = 0;
      if (diagonal_[i] != 0) {
        reciprocal = 1 / diagonal_[i];
        for (int j = i + 1; j < n_; ++j) {
          const T factor = dot(uColumn(i), uColumn(j), i + 1, m_) / u_.at(i, i) * reciprocal;
          addScaled(uColumn(j), factor, uColumn(i), i, m_);
        }
      }
      // A zero diagonal entry leaves the reciprocal at 0, so the column is cleared and the line
      // below makes it a unit column.
      scale(uColumn(i), reciprocal, i, m_);
      u_.at(i, i) += 1;
    }
  }

  void isolateValue(int last) {
    for (int sweep = 0; sweep < kMaxSweeps; ++sweep) {
      // The search is repeated after each sweep, because a sweep can make an entry negligible
      // anywhere in the block.
      const int first = splitBlock(last);
      if (first == last) {
        if (diagonal_[last] < 0) {
          // Turning the value and its column of V together leaves the product U diag(w) V^T
          // unchanged.
          diagonal_[last] = -diagonal_[last];
          scale(vColumn(last), T{-1}, 0, n_);
        }
        return;
      }
      sweepBlock(first, last);
    }
  }

  // The first index of the unreduced block that ends at `last`.
  int splitBlock(int last) {
    int first = last;
    for (; first > 0 && !negligible(upper_[first]); --first) {
      if (negligible(diagonal_[first - 1])) {
        cancelUpper(first, last);
        break;
      }
    }
    return first;
  }

  // The diagonal entry before `first` is zero, so the entry beside it can be rotated away.
  void cancelUpper(int first, int last) {
    // With these values the first pass takes all of upper_[first] as the stray and stores 0 there.
    // Later passes push the rest of it down the block until it is negligible.
    T cosine = 0, sine = 1;
    for (int i = first; i <= last; ++i) {
      const T stray = sine * upper_[i];
      upper_[i] *= cosine;
      if (negligible(stray)) break;
      const T length = hypotenuse(stray, diagonal_[i]);
      cosine = diagonal_[i] / length;
      sine = -stray / length;
      diagonal_[i] = length;
      rotateColumns(u_, first - 1, i, cosine, sine);
    }
  }

  // The block's first entry, less the shift that its bottom 2 x 2 corner suggests.
  T shiftedLead(int first, int last) const {
    const T x = diagonal_[first], y = diagonal_[last - 1], z = diagonal_[last];
    const T g = upper_[last - 1], h = upper_[last];
    // No divisor here is zero: splitBlock returns a block longer than one entry only after finding
    // h, y and x not negligible.
    const T ratio = static_cast<T>(((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y));
    const T root = hypotenuse(ratio, T{1});
    // The root takes the sign of the ratio, so the two add up and do not cancel.
    return ((x - z) * (x + z) + h * (y / (ratio + (ratio >= 0 ? root : -root)) - h)) / x;
  }

  // One implicit-shift QR sweep: rotations from the right and from the left chase a bulge down the block.
  void sweepBlock(int first, int last) {
    T lead = shiftedLead(first, last);
    T pivot = diagonal_[first];
    T cosine = 1, sine = 1;
    for (int i = first; i < last; ++i) {
      const T bulgeAbove = sine * upper_[i + 1];
      const T beside = cosine * upper_[i + 1];
      // From the second pass on, this folds the bulge above the diagonal back into the entry
      // before it. The first pass writes a value without meaning, which is cleared after the loop.
      upper_[i] = hypotenuse(lead, bulgeAbove);
      cosine = lead / upper_[i];
      sine = bulgeAbove / upper_[i];
      rotateColumns(v_, i, i + 1, cosine, sine);

      const T top = pivot * cosine + beside * sine;
      const T right = beside * cosine - pivot * sine;
      const T bulgeBelow = diagonal_[i + 1] * sine;
      const T bottom = diagonal_[i + 1] * cosine;
      diagonal_[i] = hypotenuse(top, bulgeBelow);
      // If both parts are zero there is no direction to compute, and the rotation from the right
      // is used again.
      if (diagonal_[i] != 0) {
        cosine = top / diagonal_[i];
        sine = bulgeBelow / diagonal_[i];
      }
      rotateColumns(u_, i, i + 1, cosine, sine);
      lead = cosine * right + sine * bottom;
      pivot = cosine * bottom - sine * right;
    }
    upper_[first] = 0;
    upper_[last] = lead;
    diagonal_[last] = pivot;
  }

  void sortDescending() {
    for (int i = 0; i < n_; ++i) {
      // A selection sort: it moves each column of U and V at most a few times, and always with its
      // value.
      const int largest = static_cast<int>(std::max_element(diagonal_ + i, diagonal_ + n_) - diagonal_);
      std::swap(diagonal_[i], diagonal_[largest]);
      u_.swapCols(i, largest);
      v_.swapCols(i, largest);
    }
  }

  Matrix<T> u_;
  Matrix<T> v_;
  T* diagonal_;
  T* upper_;  // entry i lies above diagonal_[i]
  int m_;
  int n_;
  T norm_ = 0;
};

template <typename T>
bool decompose(T* a, int m, int n, T* w, T* v, T* work) {
  if (m < n) return false;
  // With no columns this succeeds without touching the arrays, even the first entry of the work
  // array.
  if (n >= 1) Decomposition<T>(a, m, n, w, v, work).run();
  return true;
}

}  // namespace

bool svdDouble(double* a, int m, int n, double* w, double* v, double* work) { return decompose(a, m, n, w, v, work); }

bool svdFloat(float* a, int m, int n, float* w, float* v, float* work) {
  if (m < n) std::fputs("#rows must be > #cols \n", stderr);
  return decompose(a, m, n, w, v, work);
}

}  // namespace zelvorin::calib
