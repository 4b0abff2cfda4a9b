/*
 * Computes Horn-Schunck flow from the coarsest level of a halving pyramid to full size. On each
 * level solveLevel derives gradients and weights once, then repeats passes that each linearise the
 * brightness difference around the present flow and relax the flow by several sweeps. The buffers
 * are allocated at full size, and the coarser levels work in packed views of them, so one level's
 * contents do not outlast the next.
 */
#include "denseflow/horn_schunck.h"

#include "denseflow/diagonal_sweep.h"
#include "denseflow/sub2x2utils.h"
#include "denseflow/warp_row.h"
#include "denseflow/wavefront.h"
#include "qel/filter/sobel.h"
#include "qel/parallel.h"
#include "runtime/numeric.h"
#include "runtime/wide_vectors.h"

namespace zelvorin::denseflow {
namespace {

// Over-relaxation: each update goes 1.9 times the way to its target, so a flow of 1 with target 2
// becomes 2.9. Successive over-relaxation needs a factor below 2 to converge.
constexpr float kOmega = 1.9f;

struct Effort {
  int passes = 0;
  int sweeps = 0;  // in each pass
};

// Needs a topLevel from 1 to 4 and a level no higher than it; the columns left out of a row are
// zero efforts. With topLevel 2, level 2 gets 5 passes of 10 sweeps and level 0 gets 3 of 3.
Effort effortFor(int topLevel, int level, Size size) {
  // A row for each top level from 1, a column for each level from 0.
  constexpr Effort kSchedule[4][5] = {{{1, 2}, {2, 2}},
                                      {{3, 3}, {4, 10}, {5, 10}},
                                      {{2, 3}, {2, 3}, {2, 6}, {3, 8}},
                                      {{2, 4}, {2, 4}, {3, 6}, {4, 10}, {10, 10}}};
  // The finest level of a large image would take most of the time, and gains little.
  constexpr int kLargeSide = 1008;
  // A 1920 x 1080 image thus gets 1 pass of 3 sweeps at full size instead of 2 passes of 4.
  if (topLevel == 4 && level == 0 && std::max(size.width, size.height) > kLargeSide) return {1, 3};
  return kSchedule[topLevel - 1][level];
}

// The views of one level's unknowns and coefficients.
struct LevelSystem {
  Plane<float> u;
  Plane<float> v;
  Plane<const int8_t> gradX;
  Plane<const int8_t> gradY;
  // One over the denominator of the update, which is 4 * alpha + gx * gx + gy * gy in the function
  // below.
  Plane<const float> weights;
  // The warped second image minus the first, minus u * gx + v * gy at the flow used for warping.
  // Adding the same products for another flow predicts the brightness difference there.
  Plane<float> dataTerm;
};

// The toolkit's weights assume a positive alpha. Otherwise a pixel without a positive denominator gets no weight.
void reweighForNonPositiveAlpha(const LevelSystem& system, int32_t alpha, Plane<float> weights) {
  for (int y = 0; y < weights.height; ++y) {
    for (int x = 0; x < weights.width; ++x) {
      const int gx = system.gradX.at(x, y), gy = system.gradY.at(x, y);
      // In 64 bits, since 4 * alpha can exceed an int. With alpha -1, a gradient of (3, 0) gives 5
      // and weight 0.2, while (1, 0) gives -3 and weight 0, which leaves such a pixel to the mean
      // of its neighbours.
      const int64_t denominator = 4 * int64_t{alpha} + gx * gx + gy * gy;
      weights.at(x, y) = denominator > 0 ? 1 / static_cast<float>(denominator) : 0;
    }
  }
}

// Fills one row of the data term. A pixel without a sample gets the term that holds its flow where it is.
void lineariseRow(const LevelSystem& system, Plane<const uint8_t> first, Plane<const uint8_t> second, int y,
                  const uint8_t* maskRow) {
  const FlowRow row = {y, first.row(y), system.u.row(y), system.v.row(y), maskRow};
  float* dataTerm = system.dataTerm.row(y);
  // Leaves the samples in dataTerm, from which the loop below subtracts in place. Both steps must
  // see the same u and v, so no sweep may change the row between them. A sample of 110 over a
  // pixel of 100, with u = 2, gx = 4 and v = 0, gives 110 - 108 = 2.
  warpRow(row, second, dataTerm);
  withWideVectors([&] {
    const int8_t *gx = system.gradX.row(y), *gy = system.gradY.row(y);
    INDEPENDENT_ITERATIONS
    for (int x = 0; x < first.width; ++x) dataTerm[x] -= row.pixels[x] + row.u[x] * gx[x] + row.v[x] * gy[x];
  });
}

void sweepStripe(const LevelSystem& system, Range rows) {
  withWideVectors([&] {
    // Row y reads the rows above and below it and writes itself, so adjacent rows must not be
    // swept at the same time.
    for (int y = rows.start; y < rows.end; ++y) {
      const int8_t *gradX = system.gradX.row(y), *gradY = system.gradY.row(y);
      const float *weights = system.weights.row(y), *dataTerm = system.dataTerm.row(y);
      sweepRow(system.u, system.v, y, [=](int x, Flow flow, Flow neighbourSum) {
        const float gx = gradX[x], gy = gradY[x];
        const float meanU = neighbourSum.u * 0.25f, meanV = neighbourSum.v * 0.25f;
        // With weight 0.05, data term 2, gx = 4, gy = 0 and a mean u of 2, the pull is 0.05 * (2 +
        // 8) = 0.5. The target for u is then 2 - 0.5 * 4 = 0.
        const float pull = weights[x] * (dataTerm[x] + meanU * gx + meanV * gy);
        return Flow{flow.u + kOmega * (meanU - flow.u - pull * gx), flow.v + kOmega * (meanV - flow.v - pull * gy)};
      });
    }
  });
}

}  // namespace

// Refers to solveLevel's own system and mask, so a job must not outlive that call.
struct HornSchunckFlow::WarpJob {
  Plane<const uint8_t> first;
  Plane<const uint8_t> second;
  const LevelSystem& system;
  const Mat& mask;
};

// The weights take a whole alpha. A value such as 0.4 becomes 0 and takes the path for a
// non-positive alpha.
void HornSchunckFlow::setAlpha(float alpha) { alpha_ = roundTo<int32_t>(alpha); }

void HornSchunckFlow::calc(const Mat& I0, const Mat& I1, Mat& flowU, Mat& flowV, const Mat& mask) {
  topLevel_ = buildHalvingPyramid(I0, pyrI0_);
  buildHalvingPyramid(I1, pyrI1_);
  for (Mat* buffer : {&flowU, &flowV, &weights_, &dataTerm_}) buffer->create(I0.size(), qel::k32F);
  for (Mat* buffer : {&gradX_, &gradY_}) buffer->create(I0.size(), qel::k8S);

  // Only the part that the coarsest level uses needs clearing; upscaleInPlace fills the larger
  // area of each later level.
  for (Mat* flow : {&flowU, &flowV}) packedView(*flow, pyrI0_[topLevel_].size()).fillBytes(0);
  for (int level = topLevel_; level > 0; --level) {
    // The mask has the size of the full image, so the coarser levels run without one.
    solveLevel(level, flowU, flowV, Mat());
    for (Mat* flow : {&flowU, &flowV}) upscaleInPlace(*flow, pyrI0_[level].size(), pyrI0_[level - 1].size());
  }
  solveLevel(0, flowU, flowV, mask);
}

void HornSchunckFlow::solveLevel(int level, Mat& flowU, Mat& flowV, const Mat& mask) {
  const Size size = pyrI0_[level].size();
  Mat gradX = packedView(gradX_, size), gradY = packedView(gradY_, size), weights = packedView(weights_, size);
  const LevelSystem system = {packedView(flowU, size).plane<float>(),
                              packedView(flowV, size).plane<float>(),
                              gradX.plane<int8_t>(),
                              gradY.plane<int8_t>(),
                              weights.plane<float>(),
                              packedView(dataTerm_, size).plane<float>()};
  // The clamp keeps a negative alpha from turning into a huge unsigned one: -1 would become
  // 4294967295. The weights made with the clamped value are then overwritten below, while the
  // gradients are kept.
  qel::calcGradientWeights(pyrI0_[level], gradX, gradY, weights, static_cast<uint32_t>(std::max(alpha_, 1)));
  if (alpha_ <= 0) reweighForNonPositiveAlpha(system, alpha_, weights.plane<float>());

  const WarpJob job = {pyrI0_[level].plane<uint8_t>(), pyrI1_[level].plane<uint8_t>(), system, mask};
  const auto warp = mask.empty() ? warpStripe : warpStripeMasked;
  const Effort effort = effortFor(topLevel_, level, size);
  for (int pass = 0; pass < effort.passes; ++pass) {
    // Each pass warps again with the flow that the sweeps of the pass before have left.
    runWavefront(
        size, effort.sweeps, [&](Range rows) { warp(job, rows); }, [&](Range rows) { sweepStripe(system, rows); });
  }
}

void HornSchunckFlow::warpStripe(const WarpJob& job, Range rows) {
  for (int y = rows.start; y < rows.end; ++y) lineariseRow(job.system, job.first, job.second, y, nullptr);
}

void HornSchunckFlow::warpStripeMasked(const WarpJob& job, Range rows) {
  for (int y = rows.start; y < rows.end; ++y) lineariseRow(job.system, job.first, job.second, y, job.mask.ptr(y));
}

// The next calc builds the pyramids and creates the buffers again, so nothing else needs
// resetting.
void HornSchunckFlow::collectGarbage() {
  pyrI0_.fill(Mat());
  pyrI1_.fill(Mat());
  for (Mat* buffer : {&gradX_, &gradY_, &weights_, &dataTerm_}) buffer->release();
}

SharedPtr<DenseFlowEngine> createHornSchunckFlow() { return qel::makeShared<HornSchunckFlow>(); }

}  // namespace zelvorin::denseflow
