/*
 * Compares the patch-based flow with slow double-precision arithmetic, first stage by stage and
 * then for whole engines. LevelFixture turns a Scene into one pyramid level and its patch grid,
 * and holds reference forms of the patch cost, the descent and the candidate tests. The stage
 * tests put chosen flows into the level or grid, run search or densification alone and compare
 * what it leaves there. The engine tests go through calc and check the choice of levels, the
 * properties and the complete pyramid, which disFlowByLevels rebuilds from the same stages.
 */
#include <numeric>

#include "disflow/disflow.h"
#include "disflow/disflow_varref.h"
#include "disflow/patch_kernels.h"
#include "qel/filter/sobel.h"
#include "qel/geometry/border.h"
#include "qel/geometry/resize.h"
#include "qel/pixel/arithmetic.h"
#include "tests/denseflow/fixtures.h"

namespace zelvorin::denseflow {
namespace {

constexpr PatchFlowParameters kSquare = {};
constexpr PatchFlowParameters kFlat = DisDepthFlow::kDefaults;

// The sum of squared errors of one patch, and the sums of error times gradient that drive a
// descent step.
struct ExactStep {
  double cost = 0, gx = 0, gy = 0;
};

// One level with its grid, and plain double-precision versions of what is computed on them.
struct LevelFixture {
  PatchFlowParameters parameters;
  // Initialised from `parameters`, so it must stay declared after it.
  PatchGeometry geometry = parameters.geometry;
  PatchLevel level;
  PatchGrid grid;
  Grid first, second;

  LevelFixture(const PatchFlowParameters& given, const Scene& scene)
      : parameters(given), first(matOf(scene.first)), second(matOf(scene.second)) {
    matOf(scene.first).copyTo(level.pyrI0);
    matOf(scene.second).copyTo(level.pyrI1);
    // Replicated borders hold the values that Grid's clamped reads return, so the search and the
    // reference see the same pixels when a patch reaches over the edge.
    qel::copyMakeBorder(level.pyrI1, level.pyrI1Ext, geometry.borderY, geometry.borderY, geometry.borderX,
                        geometry.borderX, qel::BorderType::kReplicate);
    // Gradients are taken from the first image only. They stay fixed while a patch moves over the
    // second, so descend can compute its matrix once before the loop.
    qel::spatialGradient3x3(level.pyrI0, level.pyrI0x, level.pyrI0y);
    setFlow(level.pyrU, level.pyrV, FlowField(scene.size));
    // The order matters: the patch sums need both the gradients and an allocated grid.
    grid.allocate(parameters, scene.size);
    computePatchSums(parameters, level, grid);
  }

  void setFlow(Mat& u, Mat& v, const FlowField& flow) const {
    flow.u.copyTo(u);
    if (parameters.hasV()) flow.v.copyTo(v);
  }
  double Ix(int x, int y) const { return level.pyrI0x.ptr<int16_t>(y)[x]; }
  // Zero without a vertical axis, which makes the mixed and vertical sums vanish and lets the
  // formulas below serve both kinds of parameters.
  double Iy(int x, int y) const { return parameters.hasV() ? level.pyrI0y.ptr<int16_t>(y)[x] : 0; }

  template <typename Term>
  double sumOver(int row, int column, const Term& term) const {
    // Walks the patch row by row and passes image coordinates to `term`. For an 8 x 3 patch with
    // strides 3 and 2, at row 2 and column 1, i = 10 gives x = 3 + 2 = 5 and y = 4 + 1 = 5.
    double sum = 0;
    for (int i = 0; i < geometry.patchWidth * geometry.patchHeight; ++i) {
      sum +=
          term(column * geometry.strideX + i % geometry.patchWidth, row * geometry.strideY + i / geometry.patchWidth);
    }
    return sum;
  }

  double difference(int x, int y, double u, double v) const {
    // The whole part of the target picks the pixel and the remainder gives the weights: x = 3 with
    // u = 2.25 reads from column 5 with fx = 0.25.
    const int left = floorTo(x + u), top = floorTo(y + v);
    return second.sample(left, top, x + u - left, y + v - top) - first(x, y);
  }

  ExactStep stepAt(int row, int column, double u, double v) const {
    // The mean is computed in either mode but subtracted only for mean-normalised parameters. The
    // gradients need no such correction: the normalised errors sum to zero, so a constant taken
    // off the gradient would not change gx or gy.
    const double mean = sumOver(row, column, [&](int x, int y) { return difference(x, y, u, v); }) /
                        (geometry.patchWidth * geometry.patchHeight);
    const auto error = [&](int x, int y) { return difference(x, y, u, v) - (parameters.meanNormalised ? mean : 0); };
    return {sumOver(row, column, [&](int x, int y) { return error(x, y) * error(x, y); }),
            sumOver(row, column, [&](int x, int y) { return error(x, y) * Ix(x, y); }),
            sumOver(row, column, [&](int x, int y) { return error(x, y) * Iy(x, y); })};
  }

  // Gauss-Newton descent of one patch, with the 2 x 2 system of gradient products solved by
  // Cramer's rule.
  Flow descend(int row, int column, Flow start, int steps) const {
    const double xx = sumOver(row, column, [&](int x, int y) { return Ix(x, y) * Ix(x, y); });
    const double xy = sumOver(row, column, [&](int x, int y) { return Ix(x, y) * Iy(x, y); });
    // The 1 keeps the system solvable without a vertical axis: the determinant becomes xx, u moves
    // by gx / xx and v does not move.
    const double yy = parameters.hasV() ? sumOver(row, column, [&](int x, int y) { return Iy(x, y) * Iy(x, y); }) : 1;
    double u = start.u, v = start.v, previous = 1e10;
    for (int i = 0; i < steps; ++i) {
      const ExactStep step = stepAt(row, column, u, v);
      // A cost that has not fallen ends the descent, but the move that led to it is kept. The
      // start value of 1e10 lets the first step through.
      if (step.cost >= previous) break;
      u -= (yy * step.gx - xy * step.gy) / (xx * yy - xy * xy);
      v -= (xx * step.gy - xy * step.gx) / (xx * yy - xy * xy);
      // Tested after the move, so a small gain still earns one last step. With a previous cost of
      // 1000, a cost of 850 goes on, 950 moves once more and stops, and 1000 stops at once.
      if (step.cost >= 0.9 * previous) break;
      previous = step.cost;
    }
    // A patch that ends more than 4 pixels from its start is taken as lost and gets the start flow
    // back.
    return std::hypot(u - start.u, v - start.v) <= 4 ? Flow{static_cast<float>(u), static_cast<float>(v)} : start;
  }

  // The two passes of candidate tests over one rectangle of patches.
  void tryCandidates(Range rows, Range columns, const FlowField& given, FlowField& flows) const {
    // The first pass runs from the top left, the second from the bottom right. In both, the
    // neighbours at `- direction` have already been visited, so a good flow can travel across the
    // whole rectangle within one pass.
    for (const int direction : {1, -1}) {
      for (int i = 0; i < rows.size() * columns.size(); ++i) {
        // In a rectangle of 2 rows and 3 columns, the backward pass begins at place 5, which is
        // row 1, column 2 of the rectangle.
        const int place = direction > 0 ? i : rows.size() * columns.size() - 1 - i;
        const int row = rows.start + place / columns.size(), column = columns.start + place % columns.size();
        // A candidate must cost less than `ratio` times the patch's own flow and lie less than 4
        // pixels from it. The own flow is read anew on each call, so a later candidate competes
        // with one just adopted.
        const auto adopt = [&](Flow candidate, double ratio) {
          const Flow own = flows.at(column, row);
          const bool better =
              stepAt(row, column, candidate.u, candidate.v).cost < ratio * stepAt(row, column, own.u, own.v).cost &&
              std::hypot(candidate.u - own.u, candidate.v - own.v) < 4;
          if (better) flows.set(column, row, candidate);
          return better;
        };
        adopt(given.at(column, row), 0.7);
        // The first patch of each row, in the direction of travel, has no visited neighbour inside
        // the rectangle. Looking further would let flows leak between blocks.
        const bool adopted = i % columns.size() > 0 && adopt(flows.at(column - direction, row), 0.7);
        // Once the horizontal neighbour's flow has been adopted, the vertical one only has to be
        // cheaper. Otherwise it too must get below 70 percent.
        if (i >= columns.size()) adopt(flows.at(column, row - direction), adopted ? 1 : 0.7);
      }
    }
  }

  template <typename Function>
  FlowField perPatch(const Function& flowOf) const {
    FlowField flows(Size{grid.patchCols, grid.patchRows});
    for (int row = 0; row < grid.patchRows; ++row) {
      for (int column = 0; column < grid.patchCols; ++column) flows.set(column, row, flowOf(row, column));
    }
    return flows;
  }
  FlowField sparseFlow() const {
    return perPatch([&](int row, int column) { return grid.flowAt(grid.indexOf(row, column)); });
  }
  // Picks the dense flow at the middle pixel of each patch, which is where the search takes its
  // start and given flows from. An 8 x 3 patch is read 4 columns and 1 row from its corner.
  FlowField atCentres(const FlowField& dense) const {
    return perPatch([&](int row, int column) {
      return dense.at(column * geometry.strideX + geometry.patchWidth / 2,
                      row * geometry.strideY + geometry.patchHeight / 2);
    });
  }
};

// Drops the vertical part for parameters without that axis, so that one test body can serve both
// sets.
Flow onAxes(const PatchFlowParameters& parameters, Flow flow) { return {flow.u, parameters.hasV() ? flow.v : 0}; }

TEST(PatchKernels, MatchSumsInDoublePrecision) {
  const Scene scene({24, 20}, {1.5f, 1});
  const struct {
    FlowAxes axes;
    bool meanNormalised;
    float (*cost)(const Patch&, const PatchSample&);
    PatchStep (*step)(const Patch&, const PatchSample&);
  } kernels[] = {{FlowAxes::kBoth, false, patchSsd2D, patchStep2D},
                 {FlowAxes::kBoth, true, patchSsdMeanNorm2D, patchStepMeanNorm2D},
                 {FlowAxes::kHorizontal, false, patchSsd, patchStepH},
                 {FlowAxes::kHorizontal, true, patchSsdMeanNorm, patchStepMeanNormH}};
  for (const auto& kernel : kernels) {
    for (const Size size : {Size{8, 8}, Size{8, 3}, Size{5, 5}}) {
      const LevelFixture f({.axes = kernel.axes,
                            .geometry = {size.width, size.height, 3, 2, 8, 8},
                            .meanNormalised = kernel.meanNormalised},
                           scene);
      // Patch (2, 1) lies at (3, 4).
      const int index = f.grid.indexOf(2, 1);
      // The 24 is the scene's width, used as the distance between rows, and the pointers start at
      // column 3 of row 4.
      const Patch patch = {size,
                           24,
                           f.level.pyrI0.ptr(4) + 3,
                           f.level.pyrI0x.ptr<int16_t>(4) + 3,
                           f.level.pyrI0y.ptr<int16_t>(4) + 3,
                           f.grid.sumX.ptr<float>()[index],
                           f.parameters.hasV() ? f.grid.sumY.ptr<float>()[index] : 0};
      const float fx = 0.25f, fy = f.parameters.hasV() ? 0.375f : 0;
      // Column 8 is the patch's column 3 moved by 5 whole pixels. The weights go top left, top
      // right, bottom left, bottom right; for 0.25 and 0.375 they are 0.46875, 0.15625, 0.28125
      // and 0.09375, which add up to 1.
      const PatchSample sample = {
          f.level.pyrI1.ptr(4) + 8, 24, (1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
      const ExactStep exact = f.stepAt(2, 1, 5 + fx, fy);
      const PatchStep step = kernel.step(patch, sample);
      EXPECT_NEAR(kernel.cost(patch, sample), exact.cost, 1e-4 * exact.cost);
      EXPECT_NEAR(step.cost, exact.cost, 1e-4 * exact.cost);
      EXPECT_NEAR(step.gx, exact.gx, 1e-4 * std::abs(exact.gx));
      // The tolerance is relative, so horizontal kernels, whose exact gy is 0, must return exactly
      // 0.
      EXPECT_NEAR(step.gy, exact.gy, 1e-4 * std::abs(exact.gy));
    }
  }
}

TEST(InverseSearch, CandidatesSpreadInsideTheirRectangleOnly) {
  for (PatchFlowParameters parameters : {kSquare, kFlat}) {
    // Without descent the candidate tests alone decide, so the outcome can be reproduced exactly.
    parameters.descentEnabled = false;
    const Scene scene({39, 28}, onAxes(parameters, {1, 1}));
    // The two seeds give the patches different own and given flows. Their spread puts some pairs
    // within the 4 pixel limit and allows others beyond it.
    const FlowField start = noisyFlow(scene.size, scene.shift, onAxes(parameters, {3.5f, 2}), 1);
    const FlowField given = noisyFlow(scene.size, scene.shift, onAxes(parameters, {3.5f, 2}), 2);
    LevelFixture f(parameters, scene);
    f.setFlow(f.level.pyrU, f.level.pyrV, start);
    f.setFlow(f.level.pyrCallerU, f.level.pyrCallerV, given);
    const int rows = f.grid.patchRows, columns = f.grid.patchCols;

    FlowField inBlocks = f.atCentres(start), asOne = f.atCentres(start);
    // The first half takes the extra row or column when the count is odd: 7 rows split into 4 and
    // 3. Neighbours are never read across a boundary, so the order of the four blocks does not
    // affect the result.
    for (const Range blockRows : {Range{0, (rows + 1) / 2}, Range{(rows + 1) / 2, rows}}) {
      for (const Range blockColumns : {Range{0, (columns + 1) / 2}, Range{(columns + 1) / 2, columns}}) {
        f.tryCandidates(blockRows, blockColumns, f.atCentres(given), inBlocks);
      }
    }
    f.tryCandidates({0, rows}, {0, columns}, f.atCentres(given), asOne);
    // If both references agreed, the checks below could not tell separate blocks from merged ones.
    ASSERT_FALSE(flowsMatch(inBlocks, asOne));

    const auto search = [&](BlockSearch blocks) { runInverseSearch(parameters, {blocks, {}, {}}, f.level, f.grid); };
    search(BlockSearch::kEachAlone);
    EXPECT_TRUE(flowsMatch(f.sparseFlow(), inBlocks));
    // On one thread a single task gets several blocks. kEachAlone must still keep them apart,
    // while kMergedByTask joins them into one rectangle.
    onOneThread([&] { search(BlockSearch::kEachAlone); });
    EXPECT_TRUE(flowsMatch(f.sparseFlow(), inBlocks));
    onOneThread([&] { search(BlockSearch::kMergedByTask); });
    EXPECT_TRUE(flowsMatch(f.sparseFlow(), asOne));
  }
}

TEST(InverseSearch, DescentMatchesTheReferenceAndStaysStrictlyInBounds) {
  for (PatchFlowParameters parameters : {kSquare, kFlat}) {
    // Each patch now depends only on its own descent from the zero flow that LevelFixture set, so
    // the reference can treat patches one by one.
    parameters.spatialCandidates = false;
    const Scene scene({30, 19}, onAxes(parameters, {1.2f, -0.7f}));
    LevelFixture f(parameters, scene);
    runInverseSearch(parameters, {}, f.level, f.grid);
    const FlowField free = f.sparseFlow();
    EXPECT_TRUE(
        flowsMatch(free, f.perPatch([&](int row, int column) { return f.descend(row, column, {}, 25); }), 1e-3));

    // The bound is the exact result of one patch, so that patch shows whether a flow equal to the
    // bound is accepted. It must not be.
    const float limit = free.at(3, 2).u;
    runInverseSearch(parameters, {BlockSearch::kEachAlone, {.max = limit}, {}}, f.level, f.grid);
    const auto bounded = [&](int row, int column) {
      // A flow at or over the bound is not cut down to it; the patch falls back to its start flow,
      // here zero.
      return free.at(column, row).u < limit ? free.at(column, row) : Flow{};
    };
    EXPECT_TRUE(flowsMatch(f.sparseFlow(), f.perPatch(bounded)));
  }
}

TEST(Densification, IsTheWeightedMeanOfTheCoveringPatches) {
  for (const PatchFlowParameters& parameters : {kSquare, kFlat}) {
    const Scene scene({25, 18}, {1, 0});  // the last columns and rows lie beyond the last patch
    LevelFixture f(parameters, scene);
    const PatchGeometry& geometry = f.geometry;
    // The sparse flow is made up, so no search takes part and only the weighting is tested.
    const FlowField sparse = noisyFlow({f.grid.patchCols, f.grid.patchRows}, scene.shift, onAxes(parameters, {2, 2}));
    f.setFlow(f.grid.sparseU, f.grid.sparseV, sparse);
    runDensification(parameters, f.grid, f.level);

    const auto covers = [](int position, int patch, int count, int stride, int side) {
      // The last patch also covers everything after it. With six patches of stride 3 and side 8,
      // column 24 lies past the sixth patch's own columns 15 to 22 but still belongs to it.
      return position >= patch * stride && (position < patch * stride + side || patch == count - 1);
    };
    for (int i = 0; i < scene.size.area(); ++i) {
      const int x = i % scene.size.width, y = i / scene.size.width;
      double sumU = 0, sumV = 0, total = 0;
      for (int patch = 0; patch < sparse.u.size().area(); ++patch) {
        const int column = patch % sparse.u.cols, row = patch / sparse.u.cols;
        if (!covers(x, column, sparse.u.cols, geometry.strideX, geometry.patchWidth)) continue;
        if (!covers(y, row, sparse.u.rows, geometry.strideY, geometry.patchHeight)) continue;
        const Flow flow = sparse.at(column, row);
        // Only the place where the second image is read is limited, so that its right and lower
        // neighbours exist: in 25 columns the position stays at or below 23.999. The average
        // further down uses the flow unchanged.
        const double u = std::min<double>(flow.u, scene.size.width - 1.001 - x);
        const double v = std::min<double>(flow.v, scene.size.height - 1.001 - y);
        // Without a vertical axis, distance from the patch centre counts as error too, with rows
        // counting double: two columns or one row away both add 8.
        const double error = parameters.hasV()
                                 ? f.difference(x, y, u, v)
                                 : f.difference(x, y, u, 0) + 4 * std::hypot(3 * column + 4 - x, 2 * (2 * row + 1 - y));
        // Errors below one grey level all weigh 1, which also avoids a division by zero. An error
        // of 4 weighs 0.25.
        const double weight = 1 / std::max(std::abs(error), 1.0);
        sumU += weight * flow.u, sumV += weight * flow.v, total += weight;
      }
      ASSERT_NEAR(f.level.pyrU.ptr<float>(y)[x], sumU / total, 1e-3) << x << ", " << y;
      ASSERT_NEAR(parameters.hasV() ? f.level.pyrV.ptr<float>(y)[x] : 0, sumV / total, 1e-3) << x << ", " << y;
    }
  }
}

// At this width, float cannot tell the clamped position from the last column.
TEST(Densification, StaysInsideAVeryLongRow) {
  // The limit is 32800 - 1.001 = 32798.999, but floats of this size are 1/256 apart, so it rounds
  // to 32799, the last column itself.
  const Scene scene({32800, 3}, {});
  LevelFixture f(kFlat, scene);
  f.level.pyrI1 = matOf(scene.second);
  // A flow of 64 takes the last 64 columns past the right edge, so the limit applies to them. The
  // mean of equal flows is 64 whatever the weights are.
  fill32f(f.grid.sparseU, 64);
  runDensification(kFlat, f.grid, f.level);
  EXPECT_FLOAT_EQ(f.level.pyrU.ptr<float>(2)[32799], 64);
}

TEST(PatchFlowEngines, ChooseTheCoarsestLevelByImageSize) {
  // The shorter side matters as well: 4000 x 64 stops at level 2 where 4000 x 3000 goes to level
  // 7.
  const struct {
    Size size;
    int square, flat;
  } cases[] = {{{12, 8}, 0, 0},      {{320, 240}, 3, 4}, {{640, 480}, 4, 5},    {{1920, 1080}, 6, 6},
               {{4000, 3000}, 7, 8}, {{4000, 64}, 2, 4}, {{40000, 30000}, 9, 9}};
  for (const auto& [size, square, flat] : cases) {
    EXPECT_EQ(DisFlow().coarsestLevelFor(size), square) << size.width << " x " << size.height;
    EXPECT_EQ(DisDepthFlow().coarsestLevelFor(size), flat) << size.width << " x " << size.height;
  }
}

// DisFlow's pyramid written out: each level a truncated half of the one below, searched, densified and refined from
// the flow of the level above, resized and doubled.
FlowField disFlowByLevels(const Scene& scene) {
  const PatchFlowParameters parameters;
  const int coarsest = DisFlow().coarsestLevelFor(scene.size);
  std::vector<PatchLevel> levels(coarsest + 1);
  Mat first = matOf(scene.first), second = matOf(scene.second);
  Size size = scene.size;
  for (PatchLevel& level : levels) {
    qel::resize(first, level.pyrI0, size, 0, 0, qel::INTER_AREA);
    qel::resize(second, level.pyrI1, size, 0, 0, qel::INTER_AREA);
    qel::copyMakeBorder(level.pyrI1, level.pyrI1Ext, 16, 16, 16, 16, qel::BorderType::kReplicate);
    qel::spatialGradient3x3(level.pyrI0, level.pyrI0x, level.pyrI0y, qel::BorderType::kReflect101);
    // The next level is shrunk from this one rather than from the full image. Rounding builds up
    // from level to level, so a shortcut would not match to the bit.
    first = level.pyrI0, second = level.pyrI1;
    size = {static_cast<int>(0.5f * static_cast<float>(size.width)),
            static_cast<int>(0.5f * static_cast<float>(size.height))};
  }

  PatchGrid grid;
  // Allocated once for the largest level and reused for the smaller ones, while the patch sums are
  // computed again for each level's own gradients.
  grid.allocate(parameters, scene.size);
  FlowField flow(levels.back().pyrI0.size());
  for (int index = coarsest; index >= 0; --index) {
    PatchLevel& level = levels[index];
    // From here pyrU and pyrV change roles: the search starts from them, densification replaces
    // them with the dense flow, and refinement improves that in place.
    level.pyrU = flow.u, level.pyrV = flow.v;
    computePatchSums(parameters, level, grid);
    runInverseSearch(parameters, {}, level, grid);
    runDensification(parameters, grid, level);
    const SharedPtr<VariationalRefinement> refiner = createDisFlowVarRef();
    refiner->setAlpha(20);
    refiner->setDelta(5);
    refiner->setGamma(10);
    refiner->setSorIterations(5);
    refiner->setFixedPointIterations(5);
    refiner->calc(level.pyrI0, level.pyrI1, level.pyrU, level.pyrV, Mat());
    if (index == 0) break;
    const Size finer = levels[index - 1].pyrI0.size();
    // A new field is needed because the level still refers to the old one, which the resize below
    // reads.
    flow = FlowField(finer);
    for (auto [from, to] : {std::pair{&level.pyrU, &flow.u}, std::pair{&level.pyrV, &flow.v}}) {
      qel::resize(*from, *to, finer, 0, 0, qel::INTER_LINEAR);
      // The factor is 2 even from 50 to 101 columns, where the sizes differ by 2.02.
      qel::scale32f(*to, *to, 2);
    }
  }
  flow.u = levels[0].pyrU, flow.v = levels[0].pyrV;
  return flow;
}

// Every level of this pair has an odd side, so a flow grown by the ratio of the sizes would differ from one doubled.
TEST(DisFlow, FollowsItsPyramidToTheBitOnAnyNumberOfThreads) {
  const Scene scene({203, 121}, {2.6f, -1.3f});
  ASSERT_EQ(DisFlow().coarsestLevelFor(scene.size), 3);  // 203 x 121, 101 x 60, 50 x 30, 25 x 15
  DisFlow engine;
  const FlowField flow = calc(engine, scene);
  EXPECT_TRUE(flowsMatch(flow, disFlowByLevels(scene)));
  // Agreement with the reference alone would not show that the flow is right, so it is also
  // measured against the true shift.
  EXPECT_LT(errorOf(flow, scene.shift, 16).mean, 0.1);

  // A task given two or four blocks still searches each by itself.
  DisFlow alone;
  FlowField onOne;
  onOneThread([&] { onOne = calc(alone, scene); });
  EXPECT_TRUE(flowsMatch(onOne, flow));
}

TEST(PatchFlowEngines, OnlyThoseWithPropertiesKeepALoweredLevelCap) {
  const Scene small({64, 40}, {1, 0});
  DisFlow plain;
  DisFlowEx tunable;
  calc(plain, small);
  const FlowField flow = calc(tunable, small);
  EXPECT_EQ(plain.coarsestLevelFor({640, 480}), 4);
  // The 64 x 40 pair brought the cap down to 1. DisFlowEx keeps that for the larger size, while
  // DisFlow answers 4 as if new.
  EXPECT_EQ(tunable.coarsestLevelFor({640, 480}), 1);
  tunable.setCoarsestLevel(3);
  EXPECT_EQ(tunable.coarsestLevelFor({640, 480}), 3);

  tunable.collectGarbage();
  // The cap is 3 by now and the buffers have been released, yet the small pair must give its
  // earlier flow again.
  EXPECT_TRUE(flowsMatch(calc(tunable, small), flow));
}

// Without search and refinement, a constant flow only passes through the levels' scalings.
TEST(PatchFlowEngines, CarryAStartFlowThroughLevelsOfOddSize) {
  const Scene scene({135, 75}, {});
  for (PatchFlowParameters parameters : {kSquare, kFlat}) {
    parameters.descentEnabled = parameters.spatialCandidates = false;
    parameters.refineIterations = 0;
    // A negative finest level must work like the others. With 1 or 2 the flow must still come back
    // at full size and scale.
    for (const int finestLevel : {-3, 0, 1, 2}) {
      DisFlowEx engine(parameters);
      engine.setFinestLevel(finestLevel);
      engine.setInitialFlowU(16);
      engine.setInitialFlowV(-5);
      engine.setUseInitialFlow(true);
      EXPECT_TRUE(flowsMatch(calc(engine, scene), FlowField(scene.size, onAxes(parameters, {16, -5})), 1e-3));
      // A flow passed by the caller wins over the initial flow set above, although that is still
      // switched on.
      const FlowField given(scene.size, {8, 3}), expected(scene.size, onAxes(parameters, {8, 3}));
      EXPECT_TRUE(flowsMatch(calc(engine, scene, given), expected, 1e-3));
    }
  }
}

TEST(PatchFlowEngines, PropertiesSteerTheSearch) {
  const Scene scene({96, 72}, {3, -2});
  // Takes the setter as a member pointer and starts each engine from the true flow, so a large
  // error means that the property kept that flow out.
  const auto errorWith = [&](const PatchFlowParameters& parameters, auto setProperty, auto value) {
    DisFlowEx engine(parameters);
    (engine.*setProperty)(value);
    return errorOf(calc(engine, scene, FlowField(scene.size, scene.shift)), scene.shift, 16).mean;
  };
  constexpr PatchFlowParameters kUnrefined = {.refineIterations = 0};
  constexpr PatchFlowParameters kCandidatesOnly = {.descentEnabled = false, .refineIterations = 0};
  EXPECT_LT(errorWith(kUnrefined, &DisFlowEx::setMaxFlowU, 4.0f), 0.2);
  // The true u is 3, so a flow held below 1 misses it by more than 2. In the same way, a v held
  // above -0.5 misses -2 by more than 1.5.
  EXPECT_GT(errorWith(kUnrefined, &DisFlowEx::setMaxFlowU, 1.0f), 2);
  EXPECT_GT(errorWith(kUnrefined, &DisFlowEx::setMinFlowV, -0.5f), 1.5);
  // Without descent, the caller's flow can only enter as a candidate. Left out, the result stays
  // near zero, about 3.6 pixels from the truth; let in, it is adopted, as 3.6 is still under the 4
  // pixel limit.
  EXPECT_GT(errorWith(kCandidatesOnly, &DisFlowEx::setUseCallerBuffers, false), 3);
  EXPECT_LT(errorWith(kCandidatesOnly, &DisFlowEx::setUseCallerBuffers, true), 0.01);
}

TEST(PatchFlowEngines, CoarsestMeanFlowFlattensThatLevel) {
  const Scene scene({48, 40}, {0.8f, 0.4f});
  DisFlowEx engine;
  // With one level, the coarsest is also the finest, so the averaging shows directly in the
  // result.
  engine.setCoarsestLevel(0);
  const FlowField varying = calc(engine, scene);
  engine.setCoarsestMeanFlow(true);
  const auto mean = [](const Mat& m) {
    const Grid grid(m);
    // The start value 0.0 makes the sum a double; an integer 0 would cut off the fraction at every
    // addition.
    return static_cast<float>(std::accumulate(grid.values.begin(), grid.values.end(), 0.0) / grid.size().area());
  };
  EXPECT_TRUE(flowsMatch(calc(engine, scene), FlowField(scene.size, {mean(varying.u), mean(varying.v)}), 1e-4));
}

}  // namespace
}  // namespace zelvorin::denseflow
