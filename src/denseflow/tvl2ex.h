#pragma once

#include <array>

#include "denseflow/engine.h"

namespace zelvorin::denseflow {

// Variational flow from brightness and gradient constancy under quadratic smoothness, coarse to fine, on the calling
// thread. Each SOR sweep solves a 2 x 2 system exactly at every pixel. The images are k8U; the mask is ignored.
class TvL2ExFlow final : public DenseFlowEngine {
 public:
  float getAlpha() const override { return alpha_; }
  void setAlpha(float alpha) override { alpha_ = alpha; }
  void calc(const Mat& I0, const Mat& I1, Mat& flowU, Mat& flowV, const Mat& mask) override;
  // Keeps the warped image and the coefficients.
  void collectGarbage() override;

 private:
  static constexpr int kMaxLevels = 11;

  struct Pyramid {
    std::array<Mat, kMaxLevels> first;
    std::array<Mat, kMaxLevels> second;
  };

  void solve(int level, Mat u, Mat v);
  void differentiate(const Mat& image);
  void linearise(int level, const Mat& u, const Mat& v);
  void fillCoefficients(const Mat& first, const Mat& u, const Mat& v, const Mat& warpedX, const Mat& warpedY);
  void sweep(Plane<float> u, Plane<float> v) const;

  int topLevel_ = 0;
  Pyramid pyramid_;
  const float omega_ = 1.9f;  // SOR relaxation
  float alpha_ = 1024;        // weight of smoothness
  const float gamma_ = 4;     // weight of gradient constancy
  // Derivatives of the first image's current level, k16S.
  Mat gradX_, gradY_, gradXX_, gradXY_, gradYY_;
  // Of full size; each level works in their top left corner.
  Mat warped_;
  Mat a11_, a12_, a22_, b1_, b2_;
};

SharedPtr<DenseFlowEngine> createTvL2ExFlow();

}  // namespace zelvorin::denseflow
