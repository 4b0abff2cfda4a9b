/*
 * Refines a given flow by solving for an increment on a grid of diagonal edges. The second image
 * is warped once, by the given flow, and the derivatives stay fixed from then on. Each outer pass
 * rebuilds the system around the present increment, first the data term and then the smoothness,
 * relaxes it, and adds the increment to the base flow. The increment is kept between passes, so
 * each solve starts from the previous one. All solver fields have a one-element border, which lets
 * the loops read neighbours without testing for the image edge.
 */
#include "denseflow/variational_refinement2.h"

#include <cmath>

#include "qel/filter/sobel.h"
#include "qel/geometry/border.h"
#include "qel/pixel/arithmetic.h"
#include "runtime/independent_iterations.h"
#include "runtime/wide_vectors.h"

namespace zelvorin::denseflow {
namespace {

void opDerivX(const Mat& src, Mat& dst) { qel::SobelHori3x1_32f(src, dst); }
void opDerivY(const Mat& src, Mat& dst) { qel::SobelVert1x3_32f(src, dst); }

// A view and not a copy: writing to it changes the padded field.
Mat interiorOf(const Mat& padded) { return Mat(padded, qel::Rect{1, 1, padded.cols - 2, padded.rows - 2}); }

void refreshBorder(Mat& padded) { padBuffer32f(interiorOf(padded), padded); }

}  // namespace

void padBuffer32f(const Mat& src, Mat& dst) { qel::copyMakeBorder(src, dst, 1, 1, 1, 1, qel::BorderType::kReplicate); }

void VariationalRefinement2::calc(const Mat& I0, const Mat& I1, Mat& W_u0, Mat& W_v0, const Mat&) {
  assertImagePair(I0, I1, QEL_HERE);
  QEL_ASSERT(!W_u0.empty() && W_u0.depth() == 5 && W_u0.channels() == 1);
  QEL_ASSERT(!W_v0.empty() && W_v0.depth() == 5 && W_v0.channels() == 1);
  QEL_ASSERT(I0.sameSize(W_u0));
  QEL_ASSERT(W_u0.sameSize(W_v0));

  prepareBuffers(W_u0, W_v0);
  differentiate(images_.warpAndCompare(I0, I1, W_u0, W_v0));
  for (int iteration = 0; iteration < parameters_.fixedPointIterations; ++iteration) {
    if (iteration > 0) {
      // The sum that ended the last pass added an increment whose border is zero, so the border
      // still holds the base flow's edge. With base 2 and increment 0.5 the edge pixel is 2.5 but
      // its border 2, and the smoothness weights would see a step that is not there.
      refreshBorder(fields_.curU);
      refreshBorder(fields_.curV);
    }
    // Has to finish for all rows before the smoothness starts. It overwrites the system, while the
    // edges of a row also add to the rows above and below.
    dataTermStripe({0, size_.height});
    withWideVectors([&] { diagonalSmoothStripe({0, size_.height}); });
    withWideVectors([&] { runDiagonalSor(); });
    qel::add32f(fields_.baseU, fields_.incU, fields_.curU);
    qel::add32f(fields_.baseV, fields_.incV, fields_.curV);
  }
  interiorOf(fields_.curU).copyTo(W_u0);
  interiorOf(fields_.curV).copyTo(W_v0);
}

void VariationalRefinement2::prepareBuffers(const Mat& flowU, const Mat& flowV) {
  size_ = flowU.size();
  SolverFields<Mat>& f = fields_;
  // Zeroing gives the solve its initial increment and sets the border, where a zero weight or
  // increment cancels edges that leave the image.
  for (Mat* field : {&f.A11, &f.A12, &f.A22, &f.b1, &f.b2, &f.smoothWeights, &f.incU, &f.incV}) {
    createZeroedMat(*field, size_.height + 2, size_.width + 2, qel::k32F);
  }
  padBuffer32f(flowU, f.baseU);
  padBuffer32f(flowV, f.baseV);
  f.baseU.copyTo(f.curU);
  f.baseV.copyTo(f.curV);
}

void VariationalRefinement2::differentiate(const Mat& averaged) {
  DerivativeImages& d = images_;
  runOpList({[&] { opDerivX(averaged, d.Ix); }, [&] { opDerivY(averaged, d.Iy); },  //
             [&] { opDerivX(d.Iz, d.Ixz); }, [&] { opDerivY(d.Iz, d.Iyz); }});
  // A second list, because these operations read the Ix and Iy that the first one writes.
  runOpList({[&] { opDerivX(d.Ix, d.Ixx); }, [&] { opDerivY(d.Ix, d.Ixy); }, [&] { opDerivY(d.Iy, d.Iyy); }});
}

SolverRun VariationalRefinement2::runAt(int x, int y) {
  return fields_.run([=](Mat& field) { return field.ptr<float>(y + 1) + (x + 1); });
}

void VariationalRefinement2::dataTermStripe(Range rows) {
  const DerivativeImages& d = images_;
  for (int y = rows.start; y < rows.end; ++y) {
    const auto row = [y](const Mat& image) { return image.ptr<float>(y); };
    const DerivativeRun image = {row(d.Ix),  row(d.Iy),  row(d.Iz),  row(d.Ixx),
                                 row(d.Ixy), row(d.Iyy), row(d.Ixz), row(d.Iyz)};
    setDataTerm(FlowAxes::kBoth, parameters_, image, runAt(0, y), size_.width);
  }
}

void VariationalRefinement2::diagonalSmoothStripe(Range rows) {
  const float halfAlpha = parameters_.alpha / 2;
  const float epsilon2 = parameters_.epsilon * parameters_.epsilon;
  const int cols = size_.width;
  for (int y = rows.start; y < rows.end; ++y) {
    // The shifted runs line up by index: element x of upRight is pixel x + 1 of the row above.
    const SolverRun p = runAt(0, y), upRight = runAt(1, y - 1), downRight = runAt(1, y + 1);
    INDEPENDENT_ITERATIONS
    for (int x = 0; x < cols; ++x) {
      const float uUp = upRight.curU[x] - p.curU[x], vUp = upRight.curV[x] - p.curV[x];
      const float uDown = downRight.curU[x] - p.curU[x], vDown = downRight.curV[x] - p.curV[x];
      // One weight serves both edges that leave the pixel to the right. With alpha = 20, a flat
      // flow gives 10 / 0.001 = 10000, while differences of 3 and 4 give about 10 / 5 = 2.
      p.smoothWeights[x] = halfAlpha / std::sqrt(epsilon2 + uUp * uUp + vUp * vUp + uDown * uDown + vDown * vDown);
    }
    // The last column has no right neighbour, hence cols - 1 edges.
    if (y > 0) addSmoothnessEdges(FlowAxes::kBoth, p, upRight, cols - 1);
    if (y < size_.height - 1) addSmoothnessEdges(FlowAxes::kBoth, p, downRight, cols - 1);
  }
}

void VariationalRefinement2::runDiagonalSor() {
  for (int sweep = 0; sweep < parameters_.sorIterations; ++sweep) {
    for (const int parity : {0, 1}) diagonalSorStripe({0, size_.height}, parity);
  }
}

void VariationalRefinement2::diagonalSorStripe(Range rows, int parity) {
  const float omega = parameters_.omega;
  const int cols = size_.width;
  // Starts at the first row of the wanted parity: from row 3, parity 0 begins at 4 and parity 1 at
  // 3. Diagonal neighbours lie in rows of the other parity, so nothing read from them changes
  // during this pass.
  for (int y = rows.start + ((rows.start ^ parity) & 1); y < rows.end; y += 2) {
    const SolverRun p = runAt(0, y), up = runAt(0, y - 1), down = runAt(0, y + 1);
    // An edge has the weight of its left end.
    const auto neighbourPull = [&](const float* above, const float* below, int x) {
      return up.smoothWeights[x - 1] * above[x - 1] + p.smoothWeights[x] * above[x + 1] +
             down.smoothWeights[x - 1] * below[x - 1] + p.smoothWeights[x] * below[x + 1];
    };
    INDEPENDENT_ITERATIONS
    for (int x = 0; x < cols; ++x) {
      const float pullU = neighbourPull(up.incU, down.incU, x) + p.b1[x];
      const float pullV = neighbourPull(up.incV, down.incV, x) + p.b2[x];
      const float a11 = p.A11[x], a12 = p.A12[x], a22 = p.A22[x];
      // Not tested for zero: zeta2 on both diagonals keeps it positive even without texture or
      // edges, where it is 0.01 * 0.01.
      const float determinant = a11 * a22 - a12 * a12;
      p.incU[x] += omega * ((pullU * a22 - pullV * a12) / determinant - p.incU[x]);
      p.incV[x] += omega * ((a11 * pullV - pullU * a12) / determinant - p.incV[x]);
    }
  }
}

void VariationalRefinement2::collectGarbage() {
  images_ = {};
  fields_ = {};
}

SharedPtr<VariationalRefinement> createVariationalRefinement2() { return qel::makeShared<VariationalRefinement2>(); }

}  // namespace zelvorin::denseflow
