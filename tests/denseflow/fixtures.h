/*
 * Renders image pairs whose true displacement is known, runs the flow code on them and measures
 * the result. A Scene draws one texture twice, and calc or process turns it into a FlowField by
 * way of an engine or a handle. That field is judged either by flowsMatch, against another field,
 * or by errorOf, against the one true displacement. Grid carries images and flows in double
 * precision for the reference implementations, and toFlowField brings their results back for
 * comparison.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "denseflow/dflow.h"
#include "denseflow/engine.h"
#include "qel/parallel.h"
#include "runtime/numeric.h"
#include "tests/support/images.h"

namespace zelvorin::denseflow {

// The pitch is handed on with the pixels, so a scene rendered with padding is still read row by
// row.
inline Mat matOf(const test::TestImage& image) {
  return Mat(image->height, image->width, qel::k8U, image->plane[0], image->pitch[0]);
}

// A texture, and the same texture moved by `shift`.
struct Scene {
  Size size;
  Flow shift;
  test::TestImage first;
  test::TestImage second;

  Scene(Size imageSize, Flow movedBy, int padding = 0)
      : size(imageSize),
        shift(movedBy),
        first(size.width, size.height, ZQ_COLOR_FMT_GRAY, padding),
        second(size.width, size.height, ZQ_COLOR_FMT_GRAY, padding) {
    const test::WaveTexture texture;
    texture.render(first->luma());
    texture.render(second->luma(), shift.u, shift.v);
  }
};

struct FlowField {
  Mat u;
  Mat v;

  FlowField() = default;
  explicit FlowField(Size size, Flow value = {}) : u(size, qel::k32F), v(size, qel::k32F) {
    fill32f(u, value.u);
    fill32f(v, value.v);
  }

  // Copies the pixels. Assigning one FlowField to another leaves both with the same pixels, so a
  // write through either shows in both.
  FlowField clone() const {
    FlowField copy;
    u.copyTo(copy.u);
    v.copyTo(copy.v);
    return copy;
  }
  Flow at(int x, int y) const { return {u.ptr<float>(y)[x], v.ptr<float>(y)[x]}; }
  void set(int x, int y, Flow flow) {
    u.ptr<float>(y)[x] = flow.u;
    v.ptr<float>(y)[x] = flow.v;
  }
};

// Noise of up to `spread` around `centre`.
inline FlowField noisyFlow(Size size, Flow centre, Flow spread, uint32_t seed = 1) {
  std::mt19937 random(seed);
  // The remainder is 0 to 2000, so the result runs from -1 to 1 in steps of 0.001; 1500 gives 0.5.
  // The seed fixes the whole sequence, and the braces in the loop draw for u before v.
  const auto noise = [&] { return static_cast<float>(random() % 2001) / 1000 - 1; };
  FlowField field(size);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x)
      field.set(x, y, {centre.u + spread.u * noise(), centre.v + spread.v * noise()});
  }
  return field;
}

inline testing::AssertionResult flowsMatch(const FlowField& actual, const FlowField& expected, double tolerance = 0) {
  auto horizontal = test::planesMatch(actual.u.plane<float>(), expected.u.plane<float>(), tolerance);
  if (!horizontal) return horizontal << " in u";
  return test::planesMatch(actual.v.plane<float>(), expected.v.plane<float>(), tolerance) << " in v";
}

struct EndpointError {
  double mean = 0;
  double max = 0;
};

// Leaves out `margin` pixels on each side, where the moved texture may have no counterpart. A 203
// x 121 field with a margin of 16 is judged on 171 x 89 pixels. The margin must leave at least one
// pixel, or the mean stays 0.
inline EndpointError errorOf(const FlowField& flow, Flow truth, int margin) {
  EndpointError error;
  const Size inner = {flow.u.cols - 2 * margin, flow.u.rows - 2 * margin};
  for (int y = margin; y < margin + inner.height; ++y) {
    for (int x = margin; x < margin + inner.width; ++x) {
      const double distance = std::hypot(flow.at(x, y).u - truth.u, flow.at(x, y).v - truth.v);
      error.mean += distance / static_cast<double>(inner.area());
      if (!(distance <= error.max)) error.max = distance;
    }
  }
  return error;
}

// A copy of what DFlow_Process returns.
inline FlowField process(DFlowHandle* handle, const Scene& scene, const PlanarImage* mask = nullptr) {
  float *u = nullptr, *v = nullptr;
  FlowField field(scene.size);
  if (DFlow_Process(handle, scene.first.get(), scene.second.get(), &u, &v, mask) != kDFlowOk) {
    ADD_FAILURE() << "the scene was refused";
    return field;
  }
  // One run of width times height floats is copied, which relies on rows without gaps on both
  // sides.
  std::copy_n(u, scene.size.area(), field.u.ptr<float>());
  std::copy_n(v, scene.size.area(), field.v.ptr<float>());
  return field;
}

// An empty start means that no flow is given. An engine that writes in place also changes the
// caller's pixels, so pass a clone if the start is needed afterwards.
inline FlowField calc(DenseFlowEngine& engine, const Scene& scene, FlowField start = {}, const Mat& mask = {}) {
  engine.calc(matOf(scene.first), matOf(scene.second), start.u, start.v, mask);
  return start;
}

// Inside a parallel loop, every further loop runs on its caller's thread.
template <typename Work>
void onOneThread(const Work& work) {
  // Only index 0 does the work, so it runs exactly once.
  qel::parallel_for(0, 2, [&](int index) {
    if (index == 0) work();
  });
}

// An image of doubles for the reference implementations. Reads outside it are clamped.
struct Grid {
  int cols;
  int rows;
  std::vector<double> values;

  explicit Grid(Size size) : cols(size.width), rows(size.height), values(size.area()) {}
  template <typename Function>
  Grid(Size size, const Function& valueAt) : Grid(size) {
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < cols; ++x) at(x, y) = valueAt(x, y);
    }
  }
  explicit Grid(const Mat& m)
      : Grid(m.size(),
             [&](int x, int y) -> double { return m.depth() == qel::k8U ? m.ptr(y)[x] : m.ptr<float>(y)[x]; }) {}

  Size size() const { return {cols, rows}; }
  // Unchecked and writable, unlike the clamped read below.
  double& at(int x, int y) { return values[y * cols + x]; }
  double operator()(int x, int y) const { return values[clampIndex(y, rows) * cols + clampIndex(x, cols)]; }
  // Bilinear, from the pixel (left, top).
  double sample(int left, int top, double fx, double fy) const {
    const Grid& g = *this;
    // With fx = 0.25 and fy = 0 this is three quarters of the left pixel and one quarter of the
    // right. In the last column both reads are clamped to the same pixel.
    return (1 - fy) * ((1 - fx) * g(left, top) + fx * g(left + 1, top)) +
           fy * ((1 - fx) * g(left, top + 1) + fx * g(left + 1, top + 1));
  }
};

inline FlowField toFlowField(const Grid& u, const Grid& v) {
  FlowField field(u.size());
  std::copy(u.values.begin(), u.values.end(), field.u.ptr<float>());
  std::copy(v.values.begin(), v.values.end(), field.v.ptr<float>());
  return field;
}

}  // namespace zelvorin::denseflow
