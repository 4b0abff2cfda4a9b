/*
 * Estimates dense flow by solving it on the smallest level of an image pyramid and carrying the
 * answer down to full size. calc smooths both frames, builds a pyramid of each and hands the two
 * to refineCoarseToFine, which runs one refiner a level and enlarges the flow in between. The
 * pyramids must agree in their level sizes, which follows from the equal frame sizes that calc
 * asserts.
 */
#include "denseflow/deepflow.h"

#include "denseflow/variational_refinement2.h"
#include "qel/filter/gaussian.h"
#include "qel/geometry/resize.h"
#include "qel/pixel/arithmetic.h"
#include "qel/pixel/convert.h"
#include "runtime/numeric.h"

namespace zelvorin::denseflow {
namespace {

// The refiner takes its weights on another scale: the defaults 1, 0.5 and 5 arrive as 4, about
// 0.17 and about 1.67.
void configure(VariationalRefinement& refiner, const DeepFlowParameters& parameters) {
  refiner.setAlpha(4 * parameters.alpha);
  refiner.setDelta(parameters.delta / 3);
  refiner.setGamma(parameters.gamma / 3);
  refiner.setFixedPointIterations(parameters.fixedPointIterations);
  refiner.setSorIterations(parameters.sorIterations);
  refiner.setOmega(parameters.omega);
}

}  // namespace

void RefinementPyramidEngine::buildScalePyramid(const Mat& image, Pyramid& pyramid) const {
  // Rounds to the nearest pixel: at 0.85 a side of 100 gives 85, and that gives 72 (from 72.25).
  const auto shrink = [&](int side) { return floorTo(parameters_.scaleFactor * static_cast<float>(side) + 0.5f); };
  if (pyramid.empty()) pyramid.emplace_back();
  pyramid[0] = image;
  int levelCount = 1;
  for (; levelCount < parameters_.maxLevels; ++levelCount) {
    const Size size = {shrink(pyramid[levelCount - 1].cols), shrink(pyramid[levelCount - 1].rows)};
    // Level 0 is exempt from the limit: an image of 20 x 20 still gets a pyramid of one level.
    if (size.width <= parameters_.minSize || size.height <= parameters_.minSize) break;
    if (levelCount == std::ssize(pyramid)) pyramid.emplace_back();
    qel::resize(pyramid[levelCount - 1], pyramid[levelCount], size, 0, 0, parameters_.interpolation);
  }
  // Drops the levels that a longer pyramid left in the vector.
  pyramid.resize(levelCount);
}

void RefinementPyramidEngine::refineCoarseToFine(const Pyramid& pyrI0, const Pyramid& pyrI1,
                                                 const DeepFlowParameters& parameters, RefinerSource refinerFor,
                                                 Mat& flowU, Mat& flowV, const Mat& mask) {
  Mat u, v;
  for (Mat* flow : {&u, &v}) createZeroedMat(*flow, pyrI0.back().rows, pyrI0.back().cols, qel::k32F);
  for (int level = static_cast<int>(pyrI0.size()) - 1; level >= 0; --level) {
    const SharedPtr<VariationalRefinement> refiner = refinerFor(level);
    configure(*refiner, parameters);
    refiner->calc(pyrI0[level], pyrI1[level], u, v, mask);
    if (level == 0) break;
    for (Mat* flow : {&u, &v}) {
      Mat enlarged;
      qel::resize(*flow, enlarged, pyrI0[level - 1].size(), 0, 0, qel::INTER_LINEAR);
      // A displacement counts pixels of its own level, so it must grow with the image: at 0.85,
      // 8.5 becomes 10.
      qel::scale32f(enlarged, *flow, 1 / parameters.scaleFactor);
    }
  }
  u.copyTo(flowU);
  v.copyTo(flowV);
}

void DeepFlow::calc(const Mat& I0temp, const Mat& I1temp, Mat& flowU, Mat& flowV, const Mat& mask) {
  QEL_ASSERT(I0temp.size() == I1temp.size());
  QEL_ASSERT(I0temp.type() == I1temp.type());
  QEL_ASSERT(I0temp.channels() == 1);
  // The filter below is fixed at 3 x 3, so sigma must ask for that length: 0.6 gives floor(1.8) =
  // 1, then 2 | 1 = 3. A sigma of 0.7 gives 4 | 1 = 5 and fails the assertion.
  const int kernelLen = (2 * floorTo(3 * parameters_.sigma)) | 1;
  QEL_ASSERT(kernelLen == 3);

  const auto smoothedPyramid = [&](const Mat& image) {
    Mat smoothed;
    qel::convertTo(image, smoothed, qel::k32F);
    qel::gs3x3_32f(smoothed, smoothed, parameters_.sigma);
    Pyramid pyramid;
    buildScalePyramid(smoothed, pyramid);
    return pyramid;
  };
  const auto freshRefiner = [](int) { return createVariationalRefinement2(); };
  refineCoarseToFine(smoothedPyramid(I0temp), smoothedPyramid(I1temp), parameters_, freshRefiner, flowU, flowV, mask);
}

SharedPtr<DenseFlowEngine> createDeepFlow() { return qel::makeShared<DeepFlow>(); }

}  // namespace zelvorin::denseflow
