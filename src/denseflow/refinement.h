// What the three variational refinements share. Each improves a given flow by minimising robustly penalised brightness
// and gradient constancy plus total-variation smoothness: an outer loop linearises around the present increment, and
// SOR sweeps solve the linear system. They differ in the grid that smoothness is taken on.
#pragma once

#include <initializer_list>

#include "denseflow/engine.h"
#include "qel/error.h"
#include "runtime/function_ref.h"

namespace zelvorin::denseflow {

struct RefinementParameters {
  int fixedPointIterations = 5;  // linearisations
  int sorIterations = 5;         // sweeps after each
  float omega = 1.6f;            // SOR relaxation
  float alpha = 20;              // weight of smoothness
  float delta = 5;               // weight of brightness constancy
  float gamma = 10;              // weight of gradient constancy
  float zeta = 0.1f;             // keeps the normalisation and the system regular where the image is flat
  float epsilon = 0.001f;        // rounds the penaliser's corner
};

// calc takes two k8U or two k32F images and refines the k32F flow in its existing buffers. It ignores the mask.
class VariationalRefinement : public DenseFlowEngine {
 public:
  float getAlpha() const override { return parameters_.alpha; }
  void setAlpha(float alpha) override { parameters_.alpha = alpha; }
  int getFixedPointIterations() const { return parameters_.fixedPointIterations; }
  void setFixedPointIterations(int count) { parameters_.fixedPointIterations = count; }
  int getSorIterations() const { return parameters_.sorIterations; }
  void setSorIterations(int count) { parameters_.sorIterations = count; }
  float getOmega() const { return parameters_.omega; }
  void setOmega(float omega) { parameters_.omega = omega; }
  float getDelta() const { return parameters_.delta; }
  void setDelta(float delta) { parameters_.delta = delta; }
  float getGamma() const { return parameters_.gamma; }
  void setGamma(float gamma) { parameters_.gamma = gamma; }

 protected:
  // The preconditions on the images, reported as failures of `caller`.
  static void assertImagePair(const Mat& I0, const Mat& I1, const qel::Origin& caller);

  RefinementParameters parameters_;
};

// Runs operations that write distinct outputs, on up to `stripeHint` threads; by default in order on the caller's.
void runOpList(std::initializer_list<FunctionRef<void()>> operations, int stripeHint = 1);

// x and y are derivatives of the mean of the first image and the warped second; z is their difference.
struct DerivativeImages {
  Mat Ix, Iy, Iz, Ixx, Ixy, Iyy, Ixz, Iyz;
  Mat mapX, mapY;  // where the second image was sampled

  // Warps I1 by the flow, makes Iz, and returns the mean image. An empty flowV stands for no vertical flow.
  Mat warpAndCompare(const Mat& I0, const Mat& I1, const Mat& flowU, const Mat& flowV, int stripeHint = 1);
};

// The solver's value at each pixel, in whatever layout Field has. A horizontal refinement leaves A12, A22, b2 and the
// V fields empty.
template <typename Field>
struct SolverFields {
  Field A11, A12, A22, b1, b2;  // the linear system for the increment
  Field smoothWeights;
  Field curU, curV;    // the present estimate: base + increment
  Field incU, incV;    // the increment being solved for
  Field baseU, baseV;  // the flow that was given

  // The pointers that `locate` finds in each field.
  template <typename Locate>
  SolverFields<float*> run(const Locate& locate) {
    return {locate(A11),  locate(A12),  locate(A22),  locate(b1),   locate(b2),    locate(smoothWeights),
            locate(curU), locate(curV), locate(incU), locate(incV), locate(baseU), locate(baseV)};
  }
};

// A run of pixels that lie side by side in memory.
using SolverRun = SolverFields<float*>;
struct DerivativeRun {
  const float *Ix, *Iy, *Iz, *Ixx, *Ixy, *Iyy, *Ixz, *Iyz;
};

// Replaces the system of `count` pixels by that of the two constancy terms.
void setDataTerm(FlowAxes axes, const RefinementParameters& parameters, const DerivativeRun& image,
                 const SolverRun& pixels, int count);

// Ties each of `count` pixels to its counterpart in `neighbours`, a run that shares no pixel with it, by the pixel's
// smoothness weight.
void addSmoothnessEdges(FlowAxes axes, const SolverRun& pixels, const SolverRun& neighbours, int count);

}  // namespace zelvorin::denseflow
