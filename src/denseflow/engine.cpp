/*
 * Fills float Mats as one run of rows * cols values, which is why they must be continuous, and
 * creates zeroed ones.
 */
#include "denseflow/engine.h"

#include <algorithm>
#include <numeric>

namespace zelvorin::denseflow {

void fill32f(Mat& m, float value) { std::fill_n(m.ptr<float>(), m.size().area(), value); }

void fillMean32f(Mat& m) {
  // Without this, an empty Mat would divide by a count of 0.
  if (m.empty()) return;
  const int64_t count = m.size().area();
  fill32f(m, std::accumulate(m.ptr<float>(), m.ptr<float>() + count, 0.0f) / static_cast<float>(count));
}

void createZeroedMat(Mat& m, int rows, int cols, int type) {
  m.create(rows, cols, type);
  m.fillBytes(0);
}

}  // namespace zelvorin::denseflow
