// The three refinements against one plain implementation on a list of edges, and the engines that drive them.
#include <array>

#include "denseflow/variational_refinement2.h"
#include "disflow/deepflowex.h"
#include "disflow/disdepth_varref.h"
#include "disflow/disflow_varref.h"
#include "qel/filter/gaussian.h"
#include "qel/geometry/resize.h"
#include "qel/pixel/arithmetic.h"
#include "qel/pixel/convert.h"
#include "tests/denseflow/fixtures.h"

namespace zelvorin::denseflow {
namespace {

// `diagonal` changes four things in Reference: how derivatives are scaled, which neighbours are
// joined, which pixels share a half sweep, and whether du and dv are solved together. Without
// `hasV`, v keeps its start value.
struct Variant {
  const char* name;
  SharedPtr<VariationalRefinement> (*create)();
  bool diagonal;
  bool hasV;
};

constexpr Variant kVariants[] = {{"RedBlack", createDisFlowVarRef, false, true},
                                 {"Horizontal", createDisDepthVarRef, false, false},
                                 {"Diagonal", createVariationalRefinement2, true, true}};

constexpr RefinementParameters kParameters = {
    .fixedPointIterations = 3, .sorIterations = 4, .omega = 1.5f, .alpha = 12, .delta = 3, .gamma = 7};

// Warps the second image once by the start flow, then looks for a small correction du, dv on top
// of it. Each outer iteration fixes the weights from the current correction and relaxes the
// resulting linear system.
class Reference {
 public:
  Reference(const Variant& variant, const Scene& scene, const FlowField& start)
      : variant_(variant), size_(scene.size), baseU_(start.u), baseV_(variant.hasV ? Grid(start.v) : Grid(size_)) {
    const Grid first(matOf(scene.first)), second(matOf(scene.second));
    const Grid warped(size_, [&](int x, int y) {
      // remap rounds positions to 1/32 pixel; the start flow is made of such steps.
      const double targetX = x + baseU_(x, y), targetY = y + baseV_(x, y);
      const int left = floorTo(targetX), top = floorTo(targetY);
      return second.sample(left, top, targetX - left, targetY - top);
    });
    // Spatial derivatives come from the average of the first and the warped image, the temporal
    // one from their difference.
    const Grid mean(size_, [&](int x, int y) { return (first(x, y) + warped(x, y)) / 2; });
    const Grid Iz(size_, [&](int x, int y) { return warped(x, y) - first(x, y); });
    const Grid Ix = derive(mean, 1, 0), Iy = derive(mean, 0, 1), Ixy = derive(Ix, 0, 1);
    constraints_ = {{Ix, Iy, Iz}, {derive(Ix, 1, 0), Ixy, derive(Iz, 1, 0)}, {Ixy, derive(Iy, 0, 1), derive(Iz, 0, 1)}};
  }

  FlowField solve() {
    for (int iteration = 0; iteration < kParameters.fixedPointIterations; ++iteration) {
      // Built anew in each iteration, because the weights depend on the correction reached so far.
      std::vector<Pixel> pixels;
      forEachPixel([&](int x, int y) { pixels.push_back(dataTermAt(x, y)); });
      // Needs its own pass: an edge is entered at both of its ends, so all pixels must exist
      // first.
      forEachPixel([&](int x, int y) { addEdgesAt(x, y, pixels); });
      // Two halves make one iteration, so 4 iterations take 8 half sweeps.
      for (int half = 0; half < 2 * kParameters.sorIterations; ++half) {
        forEachPixel([&](int x, int y) {
          // No edge joins two pixels of the same half. Direct neighbours differ in the parity of x
          // + y, and diagonal ones lie in adjacent rows. The order within a half therefore has no
          // influence, which is what lets this plain loop match other visiting orders.
          if ((variant_.diagonal ? y : x + y) % 2 == half % 2) relax(x, y, pixels[y * size_.width + x]);
        });
      }
    }
    return toFlowField(Grid(size_, [&](int x, int y) { return u(x, y); }),
                       Grid(size_, [&](int x, int y) { return v(x, y); }));
  }

 private:
  // The first constant keeps divisors above zero where the image is flat or a pixel has no edges;
  // the second does so for the square roots.
  static constexpr double kZeta2 = 0.01, kEpsilon2 = 1e-6;

  struct Constraint {
    Grid a, b, c;  // a du + b dv + c = 0
  };
  // The far end of a connection. Both ends store the same weight, which keeps the whole system
  // symmetric.
  struct Edge {
    int x, y;
    double weight;
  };
  // The symmetric system a11 du + a12 dv = b1, a12 du + a22 dv = b2. The edges stay separate
  // because their share depends on flows that change during the sweeps.
  struct Pixel {
    double a11 = kZeta2, a12 = 0, a22 = kZeta2, b1 = 0, b2 = 0;
    std::vector<Edge> edges;
  };

  double u(int x, int y) const { return baseU_(x, y) + du_(x, y); }
  double v(int x, int y) const { return baseV_(x, y) + dv_(x, y); }
  bool inside(int x, int y) const { return x >= 0 && x < size_.width && y >= 0 && y < size_.height; }

  template <typename Visit>
  void forEachPixel(const Visit& visit) const {
    for (int i = 0; i < size_.area(); ++i) visit(i % size_.width, i / size_.width);
  }

  Grid derive(const Grid& g, int dx, int dy) const {
    return Grid(size_, [&](int x, int y) {
      // Only the diagonal variant halves, and only where both neighbours exist. For 10, 14, 18 the
      // middle gives 8, or 4 when halved; at the left edge the clamped read leaves 14 - 10 = 4,
      // already a difference over one pixel.
      const bool halved = variant_.diagonal && inside(x - dx, y - dy) && inside(x + dx, y + dy);
      return (g(x + dx, y + dy) - g(x - dx, y - dy)) / (halved ? 2 : 1);
    });
  }

  Pixel dataTermAt(int x, int y) const {
    std::array<double, 3> norm, cost;
    for (int i = 0; i < 3; ++i) {
      const double a = constraints_[i].a(x, y), b = constraints_[i].b(x, y), c = constraints_[i].c(x, y);
      norm[i] = a * a + b * b + kZeta2;
      // The squared residual at the current correction, divided by the gradient's strength so that
      // strong edges do not dominate.
      cost[i] = std::pow(c + a * du_(x, y) + b * dv_(x, y), 2) / norm[i];
    }
    Pixel pixel;
    for (int i = 0; i < 3; ++i) {
      const double a = constraints_[i].a(x, y), b = constraints_[i].b(x, y), c = constraints_[i].c(x, y);
      // Brightness has a root of its own, while the two gradient constraints share one. With a =
      // 3, b = 4, c = 5 and no correction yet, the brightness norm is 25.01, its cost is about 1
      // and its weight is 3 / 2 / 25.01, about 0.06.
      const double weight = (i == 0 ? kParameters.delta / std::sqrt(cost[0] + kEpsilon2)
                                    : kParameters.gamma / std::sqrt(cost[1] + cost[2] + kEpsilon2)) /
                            2 / norm[i];
      pixel.a11 += weight * a * a, pixel.a12 += weight * a * b, pixel.a22 += weight * b * b;
      // Negative because c moves to the right-hand side. In the same example b1 drops by 0.06 * 15
      // = 0.9.
      pixel.b1 -= weight * a * c, pixel.b2 -= weight * b * c;
    }
    return pixel;
  }

  void addEdgesAt(int x, int y, std::vector<Pixel>& pixels) const {
    using Neighbours = std::array<std::pair<int, int>, 2>;
    // Just the neighbours ahead are listed, so each connection is made once; the ones behind have
    // already added theirs.
    const auto neighbours =
        variant_.diagonal ? Neighbours{{{x + 1, y - 1}, {x + 1, y + 1}}} : Neighbours{{{x + 1, y}, {x, y + 1}}};
    // One value covers both neighbours, so their edges weigh the same. Neighbours outside still
    // count here through clamped reads, though they get no edge.
    double variation = kEpsilon2;
    for (const auto& [nx, ny] : neighbours)
      variation += std::pow(u(nx, ny) - u(x, y), 2) + std::pow(v(nx, ny) - v(x, y), 2);
    // A jump of 1 in u alone gives 12 / 2 / 1 = 6, while equal flows give 6 / 0.001 = 6000.
    // Smoothing is therefore strong in even areas and weak across motion edges.
    const double weight = kParameters.alpha / 2 / std::sqrt(variation);
    for (const auto& [nx, ny] : neighbours) {
      if (!inside(nx, ny)) continue;
      pixels[y * size_.width + x].edges.push_back({nx, ny, weight});
      pixels[ny * size_.width + nx].edges.push_back({x, y, weight});
    }
  }

  // Takes the pixel by value, because the edge terms are added for this one visit and must not
  // pile up over the sweeps.
  void relax(int x, int y, Pixel p) {
    for (const Edge& edge : p.edges) {
      p.a11 += edge.weight, p.a22 += edge.weight;
      // The unknown is the correction, so this pixel's own start flow is subtracted from the
      // neighbour's full flow.
      p.b1 += edge.weight * (u(edge.x, edge.y) - baseU_(x, y));
      p.b2 += edge.weight * (v(edge.x, edge.y) - baseV_(x, y));
    }
    double &du = du_.at(x, y), &dv = dv_.at(x, y);
    if (variant_.diagonal) {
      // Solves for both components at once, so neither line below uses the other's new value.
      const double determinant = p.a11 * p.a22 - p.a12 * p.a12;
      du += kParameters.omega * ((p.b1 * p.a22 - p.b2 * p.a12) / determinant - du);
      dv += kParameters.omega * ((p.b2 * p.a11 - p.b1 * p.a12) / determinant - dv);
    } else {
      // The step overshoots by omega: from du = 0 with a solution of 0.2, an omega of 1.5 gives
      // 0.3. dv is then computed with the du just updated, so these two lines cannot be swapped.
      du += kParameters.omega * ((p.b1 - dv * p.a12) / p.a11 - du);
      if (variant_.hasV) dv += kParameters.omega * ((p.b2 - du * p.a12) / p.a22 - dv);
    }
  }

  Variant variant_;
  Size size_;
  Grid baseU_, baseV_;
  // Start at zero, and take their size from `size_`, which must stay declared before them.
  Grid du_{size_}, dv_{size_};
  std::vector<Constraint> constraints_;  // brightness, then the two gradients
};

FlowField startFlow(Size size, bool hasV) {
  FlowField flow = noisyFlow(size, {1, hasV ? -0.5f : 0}, {0.5f, hasV ? 0.5f : 0});
  for (Mat* component : {&flow.u, &flow.v}) {
    // Rounds to the nearest 1/32: 0.51 becomes 16 / 32 = 0.5. Finer steps would make the refiners
    // and the reference read the second image at different places.
    for (float& value : std::span(component->ptr<float>(), size.area())) value = std::round(value * 32) / 32;
  }
  return flow;
}

class Refinement : public testing::TestWithParam<Variant> {};

TEST_P(Refinement, MatchesTheReference) {
  const auto refiner = GetParam().create();
  refiner->setFixedPointIterations(kParameters.fixedPointIterations);
  refiner->setSorIterations(kParameters.sorIterations);
  refiner->setOmega(kParameters.omega);
  refiner->setAlpha(kParameters.alpha);
  refiner->setDelta(kParameters.delta);
  refiner->setGamma(kParameters.gamma);
  // 17 and 18 columns share their red-black buffers.
  for (const Size size : {Size{18, 12}, {17, 12}, {16, 11}, {45, 2}, {9, 1}, {1, 9}}) {
    // The padding of 3 leaves gaps between the rows, so code that ignores the pitch would fail
    // here.
    const Scene scene(size, {1.2f, -0.4f}, 3);
    const FlowField start = startFlow(size, GetParam().hasV);
    // The clone protects `start`, which the reference reads and the refiner would otherwise
    // overwrite.
    EXPECT_TRUE(flowsMatch(calc(*refiner, scene, start.clone()), Reference(GetParam(), scene, start).solve(), 1e-3))
        << size.width << " x " << size.height;
  }
}

TEST_P(Refinement, GivesTheSameForFloatImagesOnOneThreadAfterCollectingGarbage) {
  const auto refiner = GetParam().create();
  const Scene scene({31, 22}, {1.2f, -0.4f});
  const FlowField expected = calc(*refiner, scene, startFlow(scene.size, true));

  refiner->collectGarbage();
  Mat first, second;
  qel::convertTo(matOf(scene.first), first, qel::k32F);
  qel::convertTo(matOf(scene.second), second, qel::k32F);
  const FlowField flow = startFlow(scene.size, true);
  // Both names refer to the same pixels. The comparison uses `flow`, so it holds only if the
  // refiner wrote into the caller's memory rather than into a new Mat.
  FlowField sharing = flow;
  // An image is passed as the mask, and the result must equal the one computed without a mask.
  onOneThread([&] { refiner->calc(first, second, sharing.u, sharing.v, matOf(scene.first)); });
  EXPECT_TRUE(flowsMatch(flow, expected));
}

TEST_P(Refinement, ChangesNothingWithoutIterations) {
  const Scene scene({15, 9}, {1, 1});
  const FlowField start = startFlow(scene.size, true);
  // Either count at zero must be enough to return the start flow unchanged, v included for the
  // variant that does not solve for it.
  for (const auto setCount :
       {&VariationalRefinement::setFixedPointIterations, &VariationalRefinement::setSorIterations}) {
    const auto refiner = GetParam().create();
    (*refiner.*setCount)(0);
    EXPECT_TRUE(flowsMatch(calc(*refiner, scene, start.clone()), start));
  }
}

INSTANTIATE_TEST_SUITE_P(Variational, Refinement, testing::ValuesIn(kVariants),
                         [](const auto& named) { return named.param.name; });

TEST(RefinementDeathTest, NamesTheBrokenPrecondition) {
  GTEST_FLAG_SET(death_test_style, "fast");
  // The fast style forks without starting the program again, and only the forking thread lives on
  // in the child. The pool's threads have to be gone before that.
  qel::releaseThreadPool();
  Mat image(4, 4, qel::k8U), other(4, 5, qel::k8U), flow(4, 4, qel::k32F);
  EXPECT_DEATH(createDisFlowVarRef()->calc(image, other, flow, flow, {}), "I0.sameSize\\(I1\\).*calcMask");
  EXPECT_DEATH(createDeepFlow()->calc(image, other, flow, flow, {}), "I0temp.size\\(\\) == I1temp.size\\(\\)");
}

// The DeepFlow engines written out: from zero flow on the coarsest level, one refinement on each level, the flow
// then resized and divided by the scale on its way to the next finer one.
struct LevelRefinement {
  float scale;
  qel::Interpolation pyramidInterpolation;
  SharedPtr<VariationalRefinement> (*create)();
};

// Also reports the level sizes, finest first, so that the caller can check them against a list
// worked out by hand.
FlowField refineByLevels(const Mat& first, const Mat& second, const LevelRefinement& engine, std::vector<Size>& sizes) {
  std::vector<Mat> pyramid0 = {first}, pyramid1 = {second};
  for (;;) {
    const auto shrink = [&](int side) {
      // Rounds to the nearest whole number: 64 * 0.85 = 54.4 gives 54, and 54 * 0.85 = 45.9 gives
      // 46.
      return static_cast<int>(std::floor(engine.scale * static_cast<float>(side) + 0.5f));
    };
    const Size size = {shrink(pyramid0.back().cols), shrink(pyramid0.back().rows)};
    // Both sides must stay above 25. The full-size level is already in the list, so even a tiny
    // image has one level.
    if (size.width <= 25 || size.height <= 25) break;
    for (std::vector<Mat>* pyramid : {&pyramid0, &pyramid1}) {
      pyramid->emplace_back();
      // The source is looked up after the new level has been appended, since growing the vector
      // may move its elements and would invalidate a reference taken earlier.
      qel::resize((*pyramid)[pyramid->size() - 2], pyramid->back(), size, 0, 0, engine.pyramidInterpolation);
    }
  }

  FlowField flow(pyramid0.back().size());
  for (int level = static_cast<int>(pyramid0.size()) - 1; level >= 0; --level) {
    // Levels are visited from coarse to fine, so inserting at the front puts the finest first.
    sizes.insert(sizes.begin(), pyramid0[level].size());
    const SharedPtr<VariationalRefinement> refiner = engine.create();
    refiner->setAlpha(4);
    refiner->setDelta(0.5f / 3);
    refiner->setGamma(5.0f / 3);
    refiner->setFixedPointIterations(5);
    refiner->setSorIterations(15);
    refiner->setOmega(1.9f);
    refiner->calc(pyramid0[level], pyramid1[level], flow.u, flow.v, Mat());
    if (level == 0) break;
    for (Mat* component : {&flow.u, &flow.v}) {
      Mat finer;
      // The result goes to a separate Mat because the component is still the source of the resize.
      qel::resize(*component, finer, pyramid0[level - 1].size(), 0, 0, qel::INTER_LINEAR);
      qel::scale32f(finer, *component, 1 / engine.scale);
    }
  }
  return flow;
}

TEST(DeepFlow, RefinesEachLevelOfItsPyramidOnce) {
  const struct {
    Size size;
    bool extended;
    std::vector<Size> levels;
  } cases[] = {{{64, 40}, false, {{64, 40}, {54, 34}, {46, 29}}},  // 39 x 25 would be too small
               {{64, 31}, false, {{64, 31}, {54, 26}}},            // but 54 x 26 is not
               {{1300, 992}, true, {{1300, 992}, {650, 496}, {325, 248}, {163, 124}, {82, 62}, {41, 31}}}};
  for (const auto& [size, extended, levels] : cases) {
    const Scene scene(size, {1.6f, -0.7f});
    const Mat first = matOf(scene.first), second = matOf(scene.second);
    std::vector<Size> sizes;
    FlowField expected;
    if (extended) {
      expected = refineByLevels(first, second, {0.5f, qel::INTER_AREA, createDisFlowVarRef}, sizes);
    } else {
      // DeepFlow smooths float copies of the images first.
      Mat smoothed[2];
      for (int i = 0; i < 2; ++i) {
        qel::convertTo(i == 0 ? first : second, smoothed[i], qel::k32F);
        qel::gs3x3_32f(smoothed[i], smoothed[i], 0.6f);  // sigma is a float
      }
      expected =
          refineByLevels(smoothed[0], smoothed[1], {0.85f, qel::INTER_LINEAR, createVariationalRefinement2}, sizes);
    }
    // Checks the reference's own pyramid first, so that a match below also confirms the engine's
    // level sizes.
    EXPECT_EQ(sizes, levels);
    const auto engine = extended ? createDeepFlowEx() : createDeepFlow();
    EXPECT_TRUE(flowsMatch(calc(*engine, scene), expected)) << size.width;
  }
}

TEST(DeepFlow, HeedsAlphaButDeepFlowExResetsIt) {
  const Scene scene({64, 56}, {1, 0.5f});
  for (const bool resets : {false, true}) {
    const auto engine = resets ? createDeepFlowEx() : createDeepFlow();
    const FlowField byDefault = calc(*engine, scene);
    engine->collectGarbage();
    engine->setAlpha(0.1f);
    // The new alpha must change DeepFlow's result and leave DeepFlowEx's exactly as it was. The
    // getter is read after the run, when DeepFlowEx reports 1 again.
    EXPECT_EQ(static_cast<bool>(flowsMatch(calc(*engine, scene), byDefault)), resets);
    EXPECT_EQ(engine->getAlpha(), resets ? 1 : 0.1f);
  }
}

}  // namespace
}  // namespace zelvorin::denseflow
