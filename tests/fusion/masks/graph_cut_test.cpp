/*
 * Compares the grid max-flow, and the seam masks made by a graph cut, with a plain max-flow solver
 * given the same capacities. The random tests check the side of the cut on which each pixel falls;
 * the others use pictures whose outcome can be worked out by hand. The scaled cut reads and writes
 * one mask, so its expected result is stated as a formula.
 */
#include "fusion/masks/graph_cut.h"

#include "fusion/masks/grid_graph.h"
#include "tests/fusion/masks/test_masks.h"
#include "tests/support/references.h"

namespace zelvorin::fusion {
namespace {

using namespace test;

// Small capacities give many ties, one-way edges and terminals that run dry.
void expectPlainCutOnRandomGrid(uint32_t seed, int pathStepsPerNode) {
  std::mt19937 random(seed);
  const int width = 1 + random() % 19;
  const int height = 1 + random() % 14;
  // Even seeds draw link capacities of 0 to 3, odd ones 0 to 999. Terminals draw from four times
  // that range, on about one node in terminalRarity.
  const uint32_t range = seed % 2 == 0 ? 4 : 1000;
  const uint32_t terminalRarity = 1 + seed % 12;
  GridGraph graph;
  ASSERT_EQ(createGridGraph(graph, kHeap, width, height), Status::kOk);
  PlainMaxFlow plain(width * height);
  for (int i = 0; i < width * height; ++i) {
    const int32_t node = graph.nodeAt(i % width, i / width);
    const auto link = [&](LinkKind kind, int other) {
      const uint32_t forward = random() % range;
      const uint32_t backward = random() % range;
      addNeighbourLinks(graph, node, kind, forward, backward);
      plain.addEdge(i, other, forward, backward);
    };
    if (i % width < width - 1) link(LinkKind::kRight, i + 1);
    if (i / width < height - 1) link(LinkKind::kDown, i + width);
    if (random() % terminalRarity != 0) continue;
    const uint32_t fromSource = random() % (4 * range);
    const uint32_t toSink = random() % (4 * range);
    addTerminalLinks(graph, node, fromSource, toSink);
    plain.addEdge(plain.source(), i, fromSource);
    plain.addEdge(i, plain.sink(), toSink);
  }
  maxFlow(graph, pathStepsPerNode);
  plain.solve();
  // Several cuts can share the minimum. The nodes that can still reach the sink after a maximum
  // flow are the same whichever flow was found, which is what makes the sides comparable node by
  // node.
  const std::vector<bool> sinkSide = plain.reachingSink();
  for (int i = 0; i < width * height; ++i) {
    ASSERT_EQ(isSinkSide(graph, graph.nodeAt(i % width, i / width)), sinkSide[i]) << "node " << i;
  }
}

TEST(GridGraph, CutsLikeAPlainMaxFlowWhereverTheMethodsChangeOver) {
  for (int pathStepsPerNode : {0, 1, 1000000}) {
    for (uint32_t seed = 0; seed < 150; ++seed) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << ", steps " << pathStepsPerNode);
      expectPlainCutOnRandomGrid(seed, pathStepsPerNode);
    }
  }
}

TEST(GraphCut, MatchesAPlainMaxFlowOnRandomImages) {
  constexpr int kWidth = 23, kHeight = 17;
  for (uint32_t seed = 0; seed < 12; ++seed) {
    const TestImage a = randomImage(kWidth, kHeight, seed);
    // Every third seed compares a picture with itself, so the links all weigh 65536 and many cuts
    // tie.
    const TestImage b = seed % 3 == 0 ? a.clone() : randomMask(kWidth, kHeight, seed, {0, 100, 128, 255});
    const TestImage rough = randomMask(kWidth, kHeight, seed + 50, {0, 255, 30, 128, 128, 128, 128, 128, 254, 1});
    const auto squared = [&](int i) {
      const int difference = a->luma().at(i % kWidth, i / kWidth) - b->luma().at(i % kWidth, i / kWidth);
      return difference * difference;
    };
    PlainMaxFlow plain(kWidth * kHeight);
    for (int i = 0; i < kWidth * kHeight; ++i) {
      const int value = rough->luma().at(i % kWidth, i / kWidth);
      // A pixel has at most four links of 65536, 1 << 18 together, so cutting those is cheaper
      // than cutting either terminal link.
      if (value == 255) plain.addEdge(plain.source(), i, 1 << 26);
      if (value == 0) plain.addEdge(i, plain.sink(), 1 << 25);
      // Pixels of the outer border add no links, yet the last column and row are still reached
      // from their inner neighbours.
      if (!ImageRect{1, 1, kWidth - 1, kHeight - 1}.contains(i % kWidth, i / kWidth)) continue;
      for (int other : {i + 1, i + kWidth}) {
        // Differences of 100 and 100 leave 65536 - 20000 = 45536; 200 and 200 would go below zero
        // and are held at 1.
        const int capacity = std::max(65536 - squared(i) - squared(other), 1);
        plain.addEdge(i, other, capacity, capacity);
      }
    }
    plain.solve();
    const std::vector<bool> sinkSide = plain.reachingSink();

    // The cut writes 0 or 255, so a pixel it left out would still show the 7.
    const TestImage out = flatMask(kWidth, kHeight, 7);
    ASSERT_EQ(graphCutSeamMask(kHeap, a->luma(), b->luma(), rough->luma(), rough->luma(), out->luma()), Status::kOk);
    EXPECT_TRUE(
        maskIs(out->luma(),
               [&](int x, int y) {
                 return setIf(ImageRect{2, 2, kWidth - 2, kHeight - 2}.contains(x, y) && !sinkSide[y * kWidth + x]);
               }))
        << "seed " << seed;
  }
}

TEST(GraphCut, ScaledSeamRunsThroughTheDifference) {
  for (int factor : {1, 2, 3}) {
    const TestImage a = flatMask(144, 72, 100);
    // With the capacities used above, two pixels that differ by 120 lower a link to 65536 - 28800
    // = 36736. The cheapest cut therefore lies in columns 90 to 101; where exactly is left open.
    const TestImage b = makeMask(144, 72, [](int x, int) { return x >= 90 && x < 102 ? 220 : 100; });
    const TestImage mask = makeMask(144, 72, [](int x, int) { return x < 24 ? 255 : x < 126 ? 128 : 0; });
    ASSERT_EQ(graphCutSeamMaskScaled(kHeap, a->luma(), b->luma(), mask->luma(), mask->luma(), factor), Status::kOk);
    // The crop skips 8 pixels because the clear border of 2 grows to 6 at factor 3.
    EXPECT_EQ(countOf(mask->luma().crop({8, 8, 90, 64}), 0), 0) << factor;
    EXPECT_EQ(countOf(mask->luma().crop({102, 0, 144, 72}), 255), 0) << factor;
    EXPECT_TRUE(mask.paddingIntact());
  }
}

// The cut is taken over the largest multiple of 6 pixels that fits a third of each side, so the clear pixels beyond
// that part are never read, and its 2-pixel clear border is stretched back over the whole mask.
TEST(GraphCut, CutsAtAThirdTrimmedToAMultipleOfSix) {
  struct Case {
    int width, height;
  };
  for (const Case c : {Case{1000, 750}, Case{29, 47}}) {
    const int reducedWidth = c.width / 3 / 6 * 6, reducedHeight = c.height / 3 / 6 * 6;
    const TestImage image = flatMask(c.width, c.height, 90);
    const TestImage mask =
        makeMask(c.width, c.height, [&](int x, int y) { return setIf(x < 3 * reducedWidth && y < 3 * reducedHeight); });
    ASSERT_EQ(graphCutSeamMaskScaled(kHeap, image->luma(), image->luma(), mask->luma(), mask->luma(), 3), Status::kOk);

    // For 29 x 47 the reduced size is 6 x 12. Of its 6 columns, 2 and 3 stay set; stretched to 29
    // they cover 10 to 19, past the 18 columns that were set in the input.
    const auto inside = [](int index, int reduced) { return index >= 2 && index < reduced - 2; };
    EXPECT_TRUE(maskIs(mask->luma(),
                       [&](int x, int y) {
                         return setIf(inside(reducedIndex(x, reducedWidth, c.width), reducedWidth) &&
                                      inside(reducedIndex(y, reducedHeight, c.height), reducedHeight));
                       }))
        << c.width << " x " << c.height;
  }
}

TEST(GraphCut, AnImageTooSmallToReduceIsAllClear) {
  // 17 / 3 = 5 is less than 6 and trims to zero, so the call succeeds and clears a mask that came
  // in full.
  const TestImage image = flatMask(17, 40, 9);
  const TestImage mask = flatMask(17, 40, 255);
  ASSERT_EQ(graphCutSeamMaskScaled(kHeap, image->luma(), image->luma(), mask->luma(), mask->luma(), 3), Status::kOk);
  EXPECT_EQ(countOf(mask->luma(), 0), 17 * 40);
}

}  // namespace
}  // namespace zelvorin::fusion
