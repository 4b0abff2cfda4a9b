#pragma once

#include <array>
#include <cstdint>

#include "denseflow/engine.h"

namespace zelvorin::denseflow {

// Horn-Schunck flow with warping, coarse to fine over two to five levels: the engine of the fusion pipeline. Each pass
// linearises brightness constancy around the current flow and relaxes the equations by a few SOR sweeps. The result
// does not depend on the number of threads.
//
// The images are k8U. Where the optional mask is below kMaskThreshold, the finest level ignores the second image.
class HornSchunckFlow final : public DenseFlowEngine {
 public:
  float getAlpha() const override { return static_cast<float>(alpha_); }
  // Rounds to an integer.
  void setAlpha(float alpha) override;
  void calc(const Mat& I0, const Mat& I1, Mat& flowU, Mat& flowV, const Mat& mask) override;
  void collectGarbage() override;

 private:
  static constexpr int kMaxLevels = 5;

  struct WarpJob;

  void solveLevel(int level, Mat& flowU, Mat& flowV, const Mat& mask);
  static void warpStripe(const WarpJob& job, Range rows);
  static void warpStripeMasked(const WarpJob& job, Range rows);

  int topLevel_ = 0;
  int32_t alpha_ = 4900;
  std::array<Mat, kMaxLevels> pyrI0_;
  std::array<Mat, kMaxLevels> pyrI1_;
  // Of full size; each level works on packed views of their start.
  Mat gradX_;
  Mat gradY_;
  Mat weights_;   // 1 / (4 alpha + gx^2 + gy^2)
  Mat dataTerm_;  // the constant of the linearised brightness difference
};

SharedPtr<DenseFlowEngine> createHornSchunckFlow();

}  // namespace zelvorin::denseflow
