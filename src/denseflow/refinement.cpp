/*
 * Sets up the linear system for the flow increment that the variational refinements relax.
 * warpAndCompare samples the second image where the flow points and yields the mean image and Iz,
 * from which the caller derives the other derivatives. setDataTerm overwrites the system of a run
 * of pixels, while addSmoothnessEdges adds to the system of two runs. The data term of both runs
 * must therefore be in place before the edges between them are added.
 */
#include "denseflow/refinement.h"

#include <cmath>

#include "denseflow/chunks.h"
#include "qel/geometry/remap.h"
#include "qel/pixel/arithmetic.h"
#include "qel/pixel/convert.h"
#include "runtime/independent_iterations.h"
#include "runtime/wide_vectors.h"

namespace zelvorin::denseflow {
namespace {

struct ParallelOpBody {
  const FunctionRef<void()>* operations;

  void operator()(Range chunk) const {
    for (int i = chunk.start; i < chunk.end; ++i) operations[i]();
  }
};

void opMean(const Mat& a, const Mat& b, Mat& out) { qel::addWeighted_(a, b, out, 0.5, 0.5, 0); }
void opDifference(const Mat& a, const Mat& b, Mat& out) { qel::subtract32f(a, b, out); }

// Each residual is normalised by the strength of the gradient that it was linearised with.
template <bool kHasV>
void dataTermRun(const RefinementParameters& parameters, DerivativeRun image, SolverRun p, int count) {
  const float zeta2 = parameters.zeta * parameters.zeta;
  const float epsilon2 = parameters.epsilon * parameters.epsilon;
  const float halfDelta = parameters.delta / 2;
  const float halfGamma = parameters.gamma / 2;
  INDEPENDENT_ITERATIONS
  for (int k = 0; k < count; ++k) {
    const float Ix = image.Ix[k], Iy = image.Iy[k], Iz = image.Iz[k];
    const float Ixx = image.Ixx[k], Ixy = image.Ixy[k], Iyy = image.Iyy[k], Ixz = image.Ixz[k], Iyz = image.Iyz[k];
    const float du = p.incU[k], dv = kHasV ? p.incV[k] : 0;

    // With Ix = 3, Iy = 4 and zeta = 0.1, norm is 25.01. Iz = 5 and no increment then give an
    // error of 5, a square root near 1 and, for delta = 5, a brightness weight near 0.1.
    const float norm = Ix * Ix + Iy * Iy + zeta2;
    const float error = Iz + Ix * du + Iy * dv;
    const float brightness = halfDelta / std::sqrt(error * error / norm + epsilon2) / norm;

    const float normX = Ixx * Ixx + Ixy * Ixy + zeta2;
    const float normY = Iyy * Iyy + Ixy * Ixy + zeta2;
    const float errorX = Ixz + Ixx * du + Ixy * dv;
    const float errorY = Iyz + Ixy * du + Iyy * dv;
    // normX and normY differ, so they cannot be divided out here as norm is above; the sums below
    // divide each product instead.
    const float gradient = halfGamma / std::sqrt(errorX * errorX / normX + errorY * errorY / normY + epsilon2);

    p.A11[k] = brightness * (Ix * Ix) + zeta2 + gradient * (Ixx * Ixx / normX + Ixy * Ixy / normY);
    // The present increment enters through the weights alone. The right side takes Iz, not error,
    // because the system is solved for the whole increment and not for a correction to it.
    p.b1[k] = -brightness * Iz * Ix - gradient * (Ixx * Ixz / normX + Ixy * Iyz / normY);
    if constexpr (kHasV) {
      p.A12[k] = brightness * Ix * Iy + gradient * (Ixx * Ixy / normX + Ixy * Iyy / normY);
      p.A22[k] = brightness * (Iy * Iy) + zeta2 + gradient * (Ixy * Ixy / normX + Iyy * Iyy / normY);
      p.b2[k] = -brightness * Iz * Iy - gradient * (Ixy * Ixz / normX + Iyy * Iyz / normY);
    }
  }
}

// One flow component's share of a SolverRun.
struct ComponentRun {
  float* diagonal;
  float* rightSide;
  const float* base;
};

// Smoothness acts on base plus increment, so the known base difference goes to the right sides,
// with opposite signs at the two ends. A weight of 2 between bases 1 and 4 gives a pull of 6: the
// pixel gains 6, the neighbour loses 6, and both diagonals grow by 2. The product of weight and
// neighbouring increment is not stored; the solver's sweep has to supply it.
void addEdges(const float* weights, ComponentRun pixels, ComponentRun neighbours, int count) {
  INDEPENDENT_ITERATIONS
  for (int k = 0; k < count; ++k) {
    const float weight = weights[k];
    const float pull = weight * (neighbours.base[k] - pixels.base[k]);
    pixels.rightSide[k] += pull;
    pixels.diagonal[k] += weight;
    neighbours.rightSide[k] -= pull;
    neighbours.diagonal[k] += weight;
  }
}

}  // namespace

void VariationalRefinement::assertImagePair(const Mat& I0, const Mat& I1, const qel::Origin& caller) {
#define ASSERT_FOR_CALLER(condition) ((condition) ? void() : qel::failAssertion(#condition, caller))
  ASSERT_FOR_CALLER(!I0.empty() && I0.channels() == 1);
  ASSERT_FOR_CALLER(!I1.empty() && I1.channels() == 1);
  ASSERT_FOR_CALLER(I0.sameSize(I1));
  ASSERT_FOR_CALLER((I0.depth() == 0 && I1.depth() == 0) || (I0.depth() == 5 && I1.depth() == 5));
#undef ASSERT_FOR_CALLER
}

void runOpList(std::initializer_list<FunctionRef<void()>> operations, int stripeHint) {
  // The body points into the caller's list, which lives until the calling statement ends, so it
  // must not be kept beyond this call.
  runInChunks(static_cast<int>(operations.size()), stripeHint, ParallelOpBody{operations.begin()});
}

Mat DerivativeImages::warpAndCompare(const Mat& I0, const Mat& I1, const Mat& flowU, const Mat& flowV, int stripeHint) {
  mapX.create(I0.size(), qel::k32F);
  mapY.create(I0.size(), qel::k32F);
  const int cols = I0.cols;
  for (int y = 0; y < I0.rows; ++y) {
    float *targetX = mapX.ptr<float>(y), *targetY = mapY.ptr<float>(y);
    const float* u = flowU.ptr<float>(y);
    for (int x = 0; x < cols; ++x) targetX[x] = static_cast<float>(x) + u[x];
    std::fill_n(targetY, cols, static_cast<float>(y));
    if (flowV.empty()) continue;
    const float* v = flowV.ptr<float>(y);
    for (int x = 0; x < cols; ++x) targetY[x] += v[x];
  }

  Mat first, second, warped, averaged;
  qel::convertTo(I0, first, qel::k32F);
  qel::convertTo(I1, second, qel::k32F);
  qel::remap(second, warped, mapX, mapY, qel::INTER_LINEAR, qel::BorderType::kReplicate);
  // The operand order fixes the sign of Iz. The right sides are built from -Iz, so swapping the
  // images here would turn the data term's increments around.
  runOpList({[&] { opMean(first, warped, averaged); }, [&] { opDifference(warped, first, Iz); }}, stripeHint);
  return averaged;
}

void setDataTerm(FlowAxes axes, const RefinementParameters& parameters, const DerivativeRun& image,
                 const SolverRun& pixels, int count) {
  withWideVectors([&] {
    // Decided once per run to keep the pixel loop free of the test. The horizontal form touches
    // neither A12, A22, b2 nor incV, so those pointers may be null.
    if (axes == FlowAxes::kBoth) {
      dataTermRun<true>(parameters, image, pixels, count);
    } else {
      dataTermRun<false>(parameters, image, pixels, count);
    }
  });
}

void addSmoothnessEdges(FlowAxes axes, const SolverRun& pixels, const SolverRun& neighbours, int count) {
  const auto horizontal = [](const SolverRun& run) { return ComponentRun{run.A11, run.b1, run.baseU}; };
  const auto vertical = [](const SolverRun& run) { return ComponentRun{run.A22, run.b2, run.baseV}; };
  withWideVectors([&] {
    addEdges(pixels.smoothWeights, horizontal(pixels), horizontal(neighbours), count);
    if (axes == FlowAxes::kBoth) addEdges(pixels.smoothWeights, vertical(pixels), vertical(neighbours), count);
  });
}

}  // namespace zelvorin::denseflow
