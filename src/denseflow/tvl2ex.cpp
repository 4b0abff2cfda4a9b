/*
 * Computes flow by solving from the coarsest pyramid level to the finest, starting from zero flow.
 * On each level the first image is differentiated once; every warp then samples the second image
 * by the current flow and refills the coefficients, which a fixed number of SOR sweeps relax. The
 * result is upscaled in place as the start of the next level. The levels share full-size buffers,
 * so coefficients are valid just for the level and warp that filled them.
 */
#include "denseflow/tvl2ex.h"

#include "denseflow/diagonal_sweep.h"
#include "denseflow/sub2x2utils.h"
#include "denseflow/warp_row.h"
#include "qel/error.h"
#include "qel/filter/sobel.h"
#include "runtime/wide_vectors.h"

namespace zelvorin::denseflow {
namespace {

struct Effort {
  int warps = 0;
  int sweeps = 0;  // after each warp
};

// Pyramids with a top level up to 3 use the first table, deeper ones the second until it runs out.
// With a top level of 5, levels 5 to 3 read the second table, level 2 gets {2, 3}, level 1 gets
// {3, 8} and level 0 gets {2, 3}.
Effort effortFor(int topLevel, int level) {
  // From the coarsest level down.
  constexpr Effort kShallowPyramid[] = {{4, 10}, {3, 8}, {2, 6}, {2, 6}};
  constexpr Effort kDeepPyramid[] = {{15, 15}, {4, 10}, {3, 10}};
  const int depth = topLevel - level;
  if (topLevel < std::ssize(kShallowPyramid)) return kShallowPyramid[depth];
  if (depth < std::ssize(kDeepPyramid)) return kDeepPyramid[depth];
  return level == 1 ? Effort{3, 8} : Effort{2, 3};
}

}  // namespace

void TvL2ExFlow::calc(const Mat& I0, const Mat& I1, Mat& flowU, Mat& flowV, const Mat&) {
  topLevel_ = buildHalvingPyramid(I0, pyramid_.first);
  // The level count is taken from the first image alone, so both images must have the same size
  // for the pyramids to match.
  buildHalvingPyramid(I1, pyramid_.second);
  for (Mat* buffer : {&flowU, &flowV, &warped_, &a11_, &a12_, &a22_, &b1_, &b2_}) buffer->create(I0.size(), qel::k32F);

  // The caller's flow is no starting point: its contents are discarded here.
  for (Mat* flow : {&flowU, &flowV}) packedView(*flow, pyramid_.first[topLevel_].size()).fillBytes(0);
  for (int level = topLevel_; level >= 0; --level) {
    const Size size = pyramid_.first[level].size();
    solve(level, packedView(flowU, size), packedView(flowV, size));
    if (level == 0) break;
    for (Mat* flow : {&flowU, &flowV}) upscaleInPlace(*flow, size, pyramid_.first[level - 1].size());
  }
}

// u and v are views, so the sweeps write straight into the caller's flow buffers. The derivatives
// of the first image do not depend on the flow and stay valid through all warps of the level.
void TvL2ExFlow::solve(int level, Mat u, Mat v) {
  differentiate(pyramid_.first[level]);
  const Effort effort = effortFor(topLevel_, level);
  for (int warp = 0; warp < effort.warps; ++warp) {
    linearise(level, u, v);
    QEL_ASSERT(u.step1() == v.step1());
    for (int i = 0; i < effort.sweeps; ++i) withWideVectors([&] { sweep(u.plane<float>(), v.plane<float>()); });
  }
}

void TvL2ExFlow::differentiate(const Mat& image) {
  qel::runHor<uint8_t>(image, gradX_);
  qel::runVer<uint8_t>(image, gradY_);
  qel::runHor<int16_t>(gradX_, gradXX_);
  qel::runVer<int16_t>(gradX_, gradXY_);
  qel::runVer<int16_t>(gradY_, gradYY_);
}

void TvL2ExFlow::linearise(int level, const Mat& u, const Mat& v) {
  const Mat& first = pyramid_.first[level];
  // The view confines the derivatives below to this level's pixels. It starts at the origin of
  // warped_, which is why fillCoefficients can read the same rows through warped_ itself.
  Mat warped(warped_, qel::Rect{0, 0, first.cols, first.rows});
  for (int y = 0; y < first.rows; ++y) {
    const FlowRow row = {y, first.ptr(y), u.ptr<float>(y), v.ptr<float>(y)};
    warpRow(row, pyramid_.second[level].plane<uint8_t>(), warped.ptr<float>(y));
  }
  Mat warpedX, warpedY;
  qel::runHor<float>(warped, warpedX);
  qel::runVer<float>(warped, warpedY);
  withWideVectors([&] { fillCoefficients(first, u, v, warpedX, warpedY); });
}

void TvL2ExFlow::fillCoefficients(const Mat& first, const Mat& flowU, const Mat& flowV, const Mat& warpedX,
                                  const Mat& warpedY) {
  const float gamma = gamma_;
  // One alpha for each of four neighbours, the counterpart of alpha * neighbourSum in sweep.
  const float smoothness = 4 * alpha_;
  for (int y = 0; y < first.rows; ++y) {
    const uint8_t* pixels = first.ptr(y);
    const int16_t *gradX = gradX_.ptr<int16_t>(y), *gradY = gradY_.ptr<int16_t>(y);
    const int16_t *gradXX = gradXX_.ptr<int16_t>(y), *gradXY = gradXY_.ptr<int16_t>(y);
    const int16_t* gradYY = gradYY_.ptr<int16_t>(y);
    const float *u = flowU.ptr<float>(y), *v = flowV.ptr<float>(y);
    const float *warped = warped_.ptr<float>(y), *wx = warpedX.ptr<float>(y), *wy = warpedY.ptr<float>(y);
    float *a11 = a11_.ptr<float>(y), *a12 = a12_.ptr<float>(y), *a22 = a22_.ptr<float>(y);
    float *b1 = b1_.ptr<float>(y), *b2 = b2_.ptr<float>(y);
    INDEPENDENT_ITERATIONS
    for (int x = 0; x < first.cols; ++x) {
      const int gx = gradX[x], gy = gradY[x], gxx = gradXX[x], gxy = gradXY[x], gyy = gradYY[x];
      // The flow used for warping is added back, so the system yields the total flow and not an
      // increment. With pixel 100, warped 90, gx = 4, u = 1.5 and all other derivatives and alpha
      // zero, the error is 16, b1 is 64 and a11 is 16, so u becomes 4, which is 1.5 + 10 / 4.
      const float brightnessError = pixels[x] + u[x] * gx + v[x] * gy - warped[x];
      const float gradientErrorX = gx + u[x] * gxx + v[x] * gxy - wx[x];
      const float gradientErrorY = gy + u[x] * gxy + v[x] * gyy - wy[x];
      a11[x] = gamma * (gxx * gxx + gxy * gxy) + gx * gx + smoothness;
      a22[x] = gamma * (gxy * gxy + gyy * gyy) + gy * gy + smoothness;
      a12[x] = gamma * (gxy * (gxx + gyy)) + gx * gy;
      b1[x] = brightnessError * gx + gamma * (gradientErrorX * gxx + gradientErrorY * gxy);
      b2[x] = brightnessError * gy + gamma * (gradientErrorX * gxy + gradientErrorY * gyy);
    }
  }
}

void TvL2ExFlow::sweep(Plane<float> u, Plane<float> v) const {
  const float alpha = alpha_, omega = omega_;
  for (int y = 0; y < u.height; ++y) {
    const float *a11 = a11_.ptr<float>(y), *a12 = a12_.ptr<float>(y), *a22 = a22_.ptr<float>(y);
    const float *b1 = b1_.ptr<float>(y), *b2 = b2_.ptr<float>(y);
    sweepRow(u, v, y, [=](int x, Flow flow, Flow neighbourSum) {
      const float pullU = alpha * neighbourSum.u + b1[x];
      const float pullV = alpha * neighbourSum.v + b2[x];
      const float determinant = a11[x] * a22[x] - a12[x] * a12[x];
      const float inverse = 1 / determinant;
      // Cramer's rule gives the exact solution for the pixel, and omega overshoots it: from 1
      // towards 2, a factor of 1.9 lands on 2.9. A zero determinant makes these values
      // meaningless, and the selection below drops them.
      const float relaxedU = flow.u + omega * ((pullU * a22[x] - pullV * a12[x]) * inverse - flow.u);
      const float relaxedV = flow.v + omega * ((a11[x] * pullV - a12[x] * pullU) * inverse - flow.v);
      // Without smoothness, a flat pixel has no solution and keeps its flow.
      const bool solvable = determinant != 0;
      return Flow{solvable ? relaxedU : flow.u, solvable ? relaxedV : flow.v};
    });
  }
}

// Nothing released here carries over between calls; calc builds it all again.
void TvL2ExFlow::collectGarbage() {
  pyramid_ = {};
  for (Mat* buffer : {&gradX_, &gradY_, &gradXX_, &gradXY_, &gradYY_}) buffer->release();
}

SharedPtr<DenseFlowEngine> createTvL2ExFlow() { return qel::makeShared<TvL2ExFlow>(); }

}  // namespace zelvorin::denseflow
