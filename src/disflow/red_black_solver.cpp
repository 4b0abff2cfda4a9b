/*
 * Refines a flow by solving for a small increment to it. The images are warped and differentiated
 * once; each fixed-point iteration then rebuilds a linear system from the current flow, relaxes
 * the increment by successive over-relaxation and adds it to the starting flow. Fields are split
 * by colour so that a pixel's four neighbours lie in the other colour's buffer, which lets the
 * rows of one colour be updated independently and in vectors.
 */
#include "disflow/red_black_solver.h"

#include <cmath>

#include "denseflow/chunks.h"
#include "qel/filter/sobel.h"
#include "qel/pixel/arithmetic.h"
#include "runtime/independent_iterations.h"
#include "runtime/wide_vectors.h"

namespace zelvorin::denseflow {
namespace {

void opDerivXSplit(const Mat& src, Mat& dst, RedBlackPair& pair) {
  qel::SobelHori3x1_32f2(src, dst);
  RedBlackSplit(dst, pair);
}

void opDerivYSplit(const Mat& src, Mat& dst, RedBlackPair& pair) {
  qel::SobelVert1x3_32f2(src, dst);
  RedBlackSplit(dst, pair);
}

// The three fields of one flow component.
struct Component {
  // base stays as it was at the start, increment is what the solver changes, and current is their
  // sum.
  RedBlackPair& base;
  RedBlackPair& increment;
  RedBlackPair& current;

  void start(const Mat& flow) const {
    for (RedBlackPair* pair : {&base, &increment, &current}) pair->create(flow.rows, flow.cols);
    RedBlackSplit(flow, base);
    // Whole buffers are copied, borders included, so the first smoothness weights can already read
    // neighbours outside the image.
    base.red.copyTo(current.red);
    base.black.copyTo(current.black);
    // Cleared once for each refinement, so later fixed-point iterations continue from the
    // increment reached so far. The sweeps never write the borders, which stay 0.
    increment.clear();
  }

  void applyIncrement() const {
    qel::add32f(base.red, increment.red, current.red);
    qel::add32f(base.black, increment.black, current.black);
    RedBlackRefreshBorders(current);
  }
};

template <bool kHasV>
void setSmoothWeights(const RefinementParameters& parameters, SolverRun p, SolverRun right, SolverRun down, int count) {
  const float halfAlpha = parameters.alpha / 2;
  const float epsilon2 = parameters.epsilon * parameters.epsilon;
  INDEPENDENT_ITERATIONS
  for (int k = 0; k < count; ++k) {
    // Across the image's edge the neighbour is a copy of the pixel, so that difference is 0. This
    // needs the borders of current to be up to date.
    const float ux = right.curU[k] - p.curU[k], uy = down.curU[k] - p.curU[k];
    const float vx = kHasV ? right.curV[k] - p.curV[k] : 0, vy = kHasV ? down.curV[k] - p.curV[k] : 0;
    // The weight falls as the flow changes faster: with alpha 20, differences of 3 and 4 and a
    // negligible epsilon it is 10 / 5 = 2. A non-zero epsilon keeps it finite where the flow is
    // flat.
    p.smoothWeights[k] = halfAlpha / std::sqrt(ux * ux + vx * vx + uy * uy + vy * vy + epsilon2);
  }
}

// `left` continues with the right neighbours. An edge has the weight of its left or upper end.
template <bool kHasV>
void relaxRun(float omega, SolverRun p, SolverRun left, SolverRun up, SolverRun down, int count) {
  // The left and right neighbours of pixel k are adjacent in the other colour, so one run serves
  // both, at k and k + 1. All increments read here belong to the other colour, which is why the
  // iterations do not depend on each other.
  const auto neighbourPull = [&](const float* beside, const float* above, const float* below, int k) {
    return left.smoothWeights[k] * beside[k] + p.smoothWeights[k] * beside[k + 1] + up.smoothWeights[k] * above[k] +
           p.smoothWeights[k] * below[k];
  };
  INDEPENDENT_ITERATIONS
  for (int k = 0; k < count; ++k) {
    const float pullU = neighbourPull(left.incU, up.incU, down.incU, k) + p.b1[k];
    if constexpr (kHasV) {
      const float pullV = neighbourPull(left.incV, up.incV, down.incV, k) + p.b2[k];
      const float dv = p.incV[k];
      // du uses the old dv, and dv below uses the new du. Omega scales the move towards the
      // solution: from 1 towards 2 with omega 1.6 gives 2.6. A11 and A22 must not be 0.
      const float du = p.incU[k] + omega * ((pullU - dv * p.A12[k]) / p.A11[k] - p.incU[k]);
      p.incV[k] = dv + omega * ((pullV - du * p.A12[k]) / p.A22[k] - dv);
      p.incU[k] = du;
    } else {
      p.incU[k] += omega * (pullU / p.A11[k] - p.incU[k]);
    }
  }
}

}  // namespace

void RedBlackDerivatives::create(int rows, int cols) {
  for (RedBlackPair* pair : {&IxRB, &IyRB, &IzRB, &IxxRB, &IxyRB, &IyyRB, &IxzRB, &IyzRB}) pair->create(rows, cols);
}

DerivativeRun RedBlackDerivatives::runAt(Colour colour, int y) const {
  const auto row = [=](const RedBlackPair& pair) { return pair.row(colour, y); };
  return {row(IxRB), row(IyRB), row(IzRB), row(IxxRB), row(IxyRB), row(IyyRB), row(IxzRB), row(IyzRB)};
}

void RedBlackSolver::refine(const RefinementParameters& parameters, const Mat& I0, const Mat& I1, Mat& flowU,
                            Mat& flowV) {
  parameters_ = parameters;
  prepareBuffers(I0.size());
  // The buffers have to exist by now, since differentiate splits into them. The warp is not
  // repeated in the loop below, so increments stay relative to the flow passed in.
  differentiate(images_.warpAndCompare(I0, I1, flowU, flowV, /*stripeHint=*/2));

  const Component u = {fields_.baseU, fields_.incU, fields_.curU};
  const Component v = {fields_.baseV, fields_.incV, fields_.curV};
  u.start(flowU);
  if (hasV()) v.start(flowV);
  // With no iterations current is still a copy of base, and the flow comes back unchanged.
  for (int iteration = 0; iteration < parameters.fixedPointIterations; ++iteration) {
    runDataTerm();
    runSmoothRows();
    runSmoothColumns();
    for (int sweep = 0; sweep < parameters.sorIterations; ++sweep) runSor();
    u.applyIncrement();
    if (hasV()) v.applyIncrement();
  }
  RedBlackMerge(u.current, flowU);
  if (hasV()) RedBlackMerge(v.current, flowV);
}

void RedBlackSolver::prepareBuffers(Size size) {
  rows_ = size.height;
  const auto create = [&](std::initializer_list<RedBlackPair*> pairs) {
    for (RedBlackPair* pair : pairs) pair->create(size.height, size.width);
  };
  split_.create(size.height, size.width);
  create({&fields_.A11, &fields_.b1, &fields_.smoothWeights});
  // Without V these stay empty, and runAt turns them into null pointers.
  if (hasV()) create({&fields_.A12, &fields_.A22, &fields_.b2});
  // The left and upper borders must have weight 0, as the relaxation reads them for edges that do
  // not exist. Beyond the right and lower edges the pixel's own weight is used, but the increment
  // there is 0. Kept buffers would otherwise still hold old values.
  fields_.smoothWeights.clear();
}

void RedBlackSolver::differentiate(const Mat& averaged) {
  DerivativeImages& d = images_;
  RedBlackSplit(d.Iz, split_.IzRB);
  runOpList({[&] { opDerivXSplit(averaged, d.Ix, split_.IxRB); }, [&] { opDerivYSplit(averaged, d.Iy, split_.IyRB); },
             [&] { opDerivXSplit(d.Iz, d.Ixz, split_.IxzRB); }, [&] { opDerivYSplit(d.Iz, d.Iyz, split_.IyzRB); }},
            /*stripeHint=*/4);
  // A second list is needed because these operations read Ix and Iy, which the first one writes.
  runOpList({[&] { opDerivXSplit(d.Ix, d.Ixx, split_.IxxRB); }, [&] { opDerivYSplit(d.Ix, d.Ixy, split_.IxyRB); },
             [&] { opDerivYSplit(d.Iy, d.Iyy, split_.IyyRB); }},
            /*stripeHint=*/3);
}

void RedBlackSolver::runRedThenBlack(StripePass pass, int rows) {
  // Black has to follow red as a whole, since each black pixel in a sweep uses its neighbours' new
  // red values.
  for (const Colour colour : {Colour::kRed, Colour::kBlack}) {
    runRowStripes(rows, [&](Range stripe) { (this->*pass)(colour, stripe); });
  }
}

SolverRun RedBlackSolver::runAt(Colour colour, int y, int first) {
  return fields_.run([=](RedBlackPair& pair) { return pair.red.data ? pair.row(colour, y) + first : nullptr; });
}

void RedBlackSolver::dataTermStripe(Colour colour, Range rows) {
  for (int y = rows.start; y < rows.end; ++y) {
    setDataTerm(axes_, parameters_, split_.runAt(colour, y), runAt(colour, y), countAt(colour, y));
  }
}

void RedBlackSolver::smoothRowStripe(Colour colour, Range rows) {
  const Colour other = opposite(colour);
  for (int y = rows.start; y < rows.end; ++y) {
    // right[k] is then the right neighbour of pixel k. In an even row of 5 columns, red has shift
    // 0 and 2 - 0 = 2 edges, and black has shift 1 and 3 - 1 = 2, which makes the row's 4 edges.
    // The weights set here also serve the column pass, so that has to come later.
    const int shift = firstColumn(colour, y);
    const int count = countAt(colour, y);
    const SolverRun pixels = runAt(colour, y), right = runAt(other, y, shift), down = runAt(other, y + 1);
    withWideVectors([&] {
      hasV() ? setSmoothWeights<true>(parameters_, pixels, right, down, count)
             : setSmoothWeights<false>(parameters_, pixels, right, down, count);
    });
    // The last pixel of the image row has a weight, for its lower edge, but no right neighbour.
    addSmoothnessEdges(axes_, pixels, right, countAt(other, y) - shift);
  }
}

void RedBlackSolver::smoothColumnStripe(Colour colour, Range rows) {
  for (int y = rows.start; y < rows.end; ++y) {
    // Row y involves this colour in row y and the other one in row y + 1, so no two rows of a pass
    // share an element, even where stripes meet.
    addSmoothnessEdges(axes_, runAt(colour, y), runAt(opposite(colour), y + 1), countAt(colour, y));
  }
}

void RedBlackSolver::sorStripe(Colour colour, Range rows) {
  const Colour other = opposite(colour);
  withWideVectors([&] {
    for (int y = rows.start; y < rows.end; ++y) {
      // When the row starts with this colour the run begins at -1, on the border element.
      const SolverRun pixels = runAt(colour, y), left = runAt(other, y, firstColumn(colour, y) - 1);
      const SolverRun up = runAt(other, y - 1), down = runAt(other, y + 1);
      hasV() ? relaxRun<true>(parameters_.omega, pixels, left, up, down, countAt(colour, y))
             : relaxRun<false>(parameters_.omega, pixels, left, up, down, countAt(colour, y));
    }
  });
}

}  // namespace zelvorin::denseflow
