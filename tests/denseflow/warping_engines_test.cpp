// HornSchunckFlow and TvL2ExFlow against plain sequential implementations in double precision.
#include <limits>

#include "denseflow/horn_schunck.h"
#include "denseflow/tvl2ex.h"
#include "denseflow/warp_row.h"
#include "denseflow/wavefront.h"
#include "qel/filter/pyramids.h"
#include "tests/denseflow/fixtures.h"

namespace zelvorin::denseflow {
namespace {

// The work at one pyramid size: each pass warps the second image anew with the current flow, then
// relaxes the flow for `sweeps` sweeps.
struct Effort {
  int passes;
  int sweeps;
};
using Schedule = std::vector<Effort>;  // from full size up

// State of one pyramid size, updated in place by a pass function. u and v hold the total flow, not
// an increment, and the borrowed mask may be null.
struct Level {
  Grid first, second, u, v;
  const Grid* mask;

  // A masked-out pixel, or one whose target lacks four surrounding pixels, falls back to its value
  // in the first image, so its brightness difference is zero.
  Grid warped() const {
    return Grid(first.size(), [&](int x, int y) {
      const double targetX = x + u(x, y), targetY = y + v(x, y);
      // The cast truncates towards zero, so a target of -0.5 gives left 0 and a fraction of -0.5:
      // it still counts as sampled and extrapolates. A floor would reject it.
      const int left = static_cast<int>(targetX), top = static_cast<int>(targetY);
      const bool sampled = left >= 0 && left <= u.cols - 2 && top >= 0 && top <= u.rows - 2;
      if (!sampled || (mask != nullptr && (*mask)(x, y) < 121)) return first(x, y);
      return second.sample(left, top, targetX - left, targetY - top);
    });
  }

  // `solve` gives a pixel's own solution from the sums over its diagonal neighbours.
  template <typename Solve>
  void relax(int sweeps, const Solve& solve) {
    // Only diagonals are read, so pixels of one row never depend on each other. At the borders
    // this asks for coordinates such as -1, which Grid's call operator has to accept.
    const auto around = [](const Grid& g, int x, int y) {
      return g(x - 1, y - 1) + g(x + 1, y - 1) + g(x - 1, y + 1) + g(x + 1, y + 1);
    };
    // The sweep works in place from top to bottom: row y sees row y - 1 after this sweep and row y
    // + 1 before it. Changing that order changes the result.
    for (int sweep = 0; sweep < sweeps; ++sweep) {
      for (int y = 0; y < u.rows; ++y) {
        for (int x = 0; x < u.cols; ++x) {
          const auto [solvedU, solvedV] = solve(x, y, around(u, x, y), around(v, x, y));
          // Over-relaxation: the step goes 1.9 times as far as the solution, so 1 with a solution
          // of 2 becomes 2.9. Such a factor has to stay below 2 to converge.
          u.at(x, y) += 1.9 * (solvedU - u(x, y));
          v.at(x, y) += 1.9 * (solvedV - v(x, y));
        }
      }
    }
  }
};

// The Sobel response along (dx, dy), divided by 8 and passed through `quantise`.
Grid sobel(const Grid& g, int dx, int dy, double (*quantise)(double)) {
  return Grid(g.size(), [&](int x, int y) {
    // Weights 1, 2, 1 run at right angles to the derivative. They sum to 4 and the two samples lie
    // 2 pixels apart, hence the division by 8: a ramp of slope 3 gives 24 / 8 = 3.
    const auto across = [&](int cx, int cy) { return g(cx - dy, cy - dx) + 2 * g(cx, cy) + g(cx + dy, cy + dx); };
    return quantise((across(x + dx, y + dy) - across(x - dx, y - dy)) / 8);
  });
}

// One linearisation of the brightness constraint around the flow at entry. With zero flow, gx =
// 80, gy = 0 and a difference of -80, pull is -80 / 12800 and u becomes 0.5, half of what the
// constraint alone asks for.
void hornSchunckPass(Level& level, int sweeps) {
  constexpr double kAlpha = 1600;
  const auto rounded = [](double value) { return std::floor(value + 0.5); };
  const Grid gx = sobel(level.first, 1, 0, rounded), gy = sobel(level.first, 0, 1, rounded), warped = level.warped();
  // Computed before relaxing, because the relaxation overwrites the flow that this term is
  // linearised around.
  const Grid dataTerm(gx.size(), [&](int x, int y) {
    return warped(x, y) - level.first(x, y) - level.u(x, y) * gx(x, y) - level.v(x, y) * gy(x, y);
  });
  level.relax(sweeps, [&](int x, int y, double sumU, double sumV) {
    const double a = gx(x, y), b = gy(x, y);
    const double pull = (dataTerm(x, y) + sumU / 4 * a + sumV / 4 * b) / (4 * kAlpha + a * a + b * b);
    return std::pair(sumU / 4 - pull * a, sumV / 4 - pull * b);
  });
}

// Adds constancy of both gradient components to the brightness constraint. Gradients of the first
// image are truncated to integers, while those of the warped image stay exact.
void tvL2Pass(Level& level, int sweeps) {
  constexpr double kAlpha = 1024, kGamma = 4;
  const auto cut = [](double value) { return std::trunc(value); };
  const auto exact = [](double value) { return value; };
  const Grid gx = sobel(level.first, 1, 0, cut), gy = sobel(level.first, 0, 1, cut);
  const Grid gxx = sobel(gx, 1, 0, cut), gxy = sobel(gx, 0, 1, cut), gyy = sobel(gy, 0, 1, cut);
  const Grid warped = level.warped(), wx = sobel(warped, 1, 0, exact), wy = sobel(warped, 0, 1, exact);
  // Copies, since the constraints must stay anchored to the flow at entry while relax changes
  // level.u and level.v.
  const Grid startU = level.u, startV = level.v;
  level.relax(sweeps, [&](int x, int y, double sumU, double sumV) {
    // The normal equations of three weighted constraints a du + b dv = residual.
    double a11 = 4 * kAlpha, a12 = 0, a22 = 4 * kAlpha, b1 = kAlpha * sumU, b2 = kAlpha * sumV;
    const auto constrain = [&](double weight, double a, double b, double residual) {
      // Restates the constraint on the increment as one on the total flow, which is what relax
      // solves for.
      const double target = residual + a * startU(x, y) + b * startV(x, y);
      a11 += weight * a * a, a12 += weight * a * b, a22 += weight * b * b;
      b1 += weight * a * target, b2 += weight * b * target;
    };
    constrain(1, gx(x, y), gy(x, y), level.first(x, y) - warped(x, y));
    constrain(kGamma, gxx(x, y), gxy(x, y), gx(x, y) - wx(x, y));
    constrain(kGamma, gxy(x, y), gyy(x, y), gy(x, y) - wy(x, y));
    // Never below 4096 squared, because the smoothness term puts 4 * kAlpha on both diagonal
    // entries, so flat areas need no special case.
    const double determinant = a11 * a22 - a12 * a12;
    return std::pair((b1 * a22 - b2 * a12) / determinant, (b2 * a11 - b1 * a12) / determinant);
  });
}

// Recurses to the coarsest size first and refines on the way back. The schedule must not be empty,
// and its length sets the number of sizes.
Level solve(const Mat& first, const Mat& second, const Grid* mask, std::span<const Effort> schedule,
            void (*pass)(Level&, int)) {
  Level level = {Grid(first), Grid(second), Grid(first.size()), Grid(first.size()), mask};
  if (schedule.size() > 1) {
    Mat halfFirst, halfSecond;
    qel::pyrDown(first, halfFirst, {first.cols / 2, first.rows / 2});
    qel::pyrDown(second, halfSecond, halfFirst.size());
    // Coarser sizes run unmasked; the mask only fits the full size.
    const Level coarse = solve(halfFirst, halfSecond, nullptr, schedule.subspan(1), pass);
    // Displacements double with the size. For a width of 63 the half has 31 columns, so x = 62
    // reads column 31, one past the last.
    level.u = Grid(first.size(), [&](int x, int y) { return 2 * coarse.u(x / 2, y / 2); });
    level.v = Grid(first.size(), [&](int x, int y) { return 2 * coarse.v(x / 2, y / 2); });
  }
  for (int i = 0; i < schedule[0].passes; ++i) pass(level, schedule[0].sweeps);
  return level;
}

FlowField reference(const Scene& scene, const Grid* mask, const Schedule& schedule, void (*pass)(Level&, int)) {
  const Level level = solve(matOf(scene.first), matOf(scene.second), mask, schedule, pass);
  return toFlowField(level.u, level.v);
}

// The engine is reused across sizes. Widths 1008 and 1009 lie on either side of a change in the
// finest effort, from {2, 4} to {1, 3}.
TEST(HornSchunckFlow, MatchesTheReferenceOnAnyNumberOfThreads) {
  const std::pair<Size, Schedule> cases[] = {{{63, 47}, {{1, 2}, {2, 2}}},
                                             {{161, 119}, {{3, 3}, {4, 10}, {5, 10}}},
                                             {{271, 165}, {{2, 3}, {2, 3}, {2, 6}, {3, 8}}},
                                             {{1008, 161}, {{2, 4}, {2, 4}, {3, 6}, {4, 10}, {10, 10}}},
                                             {{1009, 161}, {{1, 3}, {2, 4}, {3, 6}, {4, 10}, {10, 10}}}};
  HornSchunckFlow engine;
  // Must equal kAlpha in hornSchunckPass.
  engine.setAlpha(1600);
  for (const auto& [size, schedule] : cases) {
    SCOPED_TRACE(size.width);
    const Scene scene(size, {1.7f, -0.6f}, 5);
    const test::TestImage mask = test::randomImage(size.width, size.height, 3, ZQ_COLOR_FMT_GRAY, 2);
    const Grid maskGrid(matOf(mask));
    const FlowField flow = calc(engine, scene, {}, matOf(mask));
    EXPECT_TRUE(flowsMatch(flow, reference(scene, &maskGrid, schedule, hornSchunckPass), 1e-3));

    engine.collectGarbage();
    FlowField alone;
    onOneThread([&] { alone = calc(engine, scene, {}, matOf(mask)); });
    EXPECT_TRUE(flowsMatch(alone, flow));
  }
}

TEST(TvL2ExFlow, MatchesTheReference) {
  const std::pair<Size, Schedule> cases[] = {{{63, 47}, {{3, 8}, {4, 10}}},
                                             {{271, 165}, {{2, 6}, {2, 6}, {3, 8}, {4, 10}}},
                                             {{403, 401}, {{2, 3}, {3, 8}, {3, 10}, {4, 10}, {15, 15}}}};
  TvL2ExFlow engine;
  for (const auto& [size, schedule] : cases) {
    const Scene scene(size, {1.7f, -0.6f}, 5);
    EXPECT_TRUE(flowsMatch(calc(engine, scene), reference(scene, nullptr, schedule, tvL2Pass), 1e-3)) << size.width;
    engine.collectGarbage();
  }
}

TEST(HornSchunckFlow, RoundsAlphaToAnInteger) {
  HornSchunckFlow engine;
  EXPECT_EQ(engine.getAlpha(), 4900);
  // Halves round away from zero, NaN becomes 0, and large values saturate at the int32 maximum,
  // which as a float reads 2147483648.
  const std::pair<float, float> cases[] = {{2.5f, 3}, {-2.5f, -3}, {1e10f, 2147483648.0f}, {std::nanf(""), 0}};
  for (const auto& [given, kept] : cases) {
    engine.setAlpha(given);
    EXPECT_EQ(engine.getAlpha(), kept);
  }
}

TEST(WarpingEngines, FlatImagesGiveZeroFlowForAnyAlpha) {
  Scene scene({24, 20}, {});
  scene.first.fill(90);
  scene.second.fill(120);
  for (const auto& engine : {createHornSchunckFlow(), createTvL2ExFlow()}) {
    // Without gradients, an alpha of 0 leaves a zero denominator, and four times 1073741824 no
    // longer fits 32 bits. The brightness change from 90 to 120 must not produce motion either.
    for (const float alpha : {0.0f, -5.0f, 1073741824.0f}) {
      engine->setAlpha(alpha);
      EXPECT_TRUE(flowsMatch(calc(*engine, scene), FlowField(scene.size))) << alpha;
    }
  }
}

TEST(WarpRow, SamplesOnlyBetweenFourPixels) {
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  constexpr uint8_t kOwn = 7;
  const std::vector<uint8_t> second = {10, 30, 50, 110, 130, 150};
  const struct {
    Flow flow;
    uint8_t mask;
    float expected;
  } cases[] = {{{1.5f, 0.25f}, 121, 65}, {{1.5f, 0.25f}, 120, kOwn},   {{-0.5f, 0}, 255, 0},
               {{-1, 0}, 255, kOwn},     {{2, 0}, 255, kOwn},          {{0, 1}, 255, kOwn},
               {{3e9f, 0}, 255, kOwn},   {{0, -kInfinity}, 255, kOwn}, {{std::nanf(""), 0}, 255, kOwn}};
  for (const auto& [flow, mask, expected] : cases) {
    const uint8_t pixels[3] = {kOwn}, maskRow[3] = {mask};
    const float u[3] = {flow.u}, v[3] = {flow.v};
    float warped[3];
    warpRow({0, pixels, u, v, maskRow}, {second.data(), 3, 2}, warped);
    EXPECT_EQ(warped[0], expected) << flow.u << ", " << flow.v;
  }
}

// Checks the order that in-place relaxation relies on: when a row is swept, the row above is
// exactly one sweep ahead and the row below has done equally many. Each row must also be prepared
// once before its first sweep.
TEST(Wavefront, EachRowSeesItsNeighboursAsSequentialSweepsLeaveThem) {
  for (const int rows : {1, 10, 21, 250, 1001}) {
    std::vector<int> sweepsDone(rows);
    std::vector<int> prepared(rows);
    const auto prepare = [&](Range stripe) {
      for (int y = stripe.start; y < stripe.end; ++y) ++prepared[y];
    };
    runWavefront({100000, rows}, kMaxWavefrontSweeps, prepare, [&](Range stripe) {
      for (int y = stripe.start; y < stripe.end; ++y) {
        EXPECT_EQ(prepared[y], 1);
        EXPECT_TRUE(y == 0 || sweepsDone[y - 1] == sweepsDone[y] + 1);
        EXPECT_TRUE(y == rows - 1 || sweepsDone[y + 1] == sweepsDone[y]);
        ++sweepsDone[y];
      }
    });
    EXPECT_EQ(sweepsDone, std::vector<int>(rows, kMaxWavefrontSweeps));
  }
}

}  // namespace
}  // namespace zelvorin::denseflow
