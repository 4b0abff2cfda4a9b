/*
 * Compares the mask solver's maximum flow and cut with a plain reference solver on random grids,
 * then tries small graphs by hand: a flow that cuts off both terminals at once, failing
 * allocations and full graphs. A graph is allocated for a number of nodes and directed edges, gets
 * its nodes, then terminal weights and edges, and is solved last. The solver leaves the total flow
 * in the graph and the side of the cut in its nodes.
 */
#include "facemask/segment/max_flow.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/support/faults.h"
#include "tests/support/references.h"

namespace zelvorin::facemask {
namespace {

constexpr MaskStatus kOk = MaskStatus::kOk;

struct TestGraph : OwnedFlowGraph {
  // Uses EXPECT because gtest's ASSERT returns from the function, which does not compile in a
  // constructor. Nodes are numbered from 0 in the order they are added.
  TestGraph(int nodes, int directedEdges) : OwnedFlowGraph(kHeap) {
    EXPECT_EQ(allocMaskFlowGraph(kHeap, get(), nodes, directedEdges), kOk);
    for (int node = 0; node < nodes; ++node) EXPECT_EQ(maskFlowAddNode(get()), node);
  }
};

TEST(MaskMaxFlow, EqualsAPlainSolverOnRandomGrids) {
  for (uint32_t seed = 0; seed < 200; ++seed) {
    std::mt19937 random(seed);
    const int width = 1 + random() % 14, nodes = width * (1 + random() % 14);
    // The shift makes nonzero capacities multiples of 2^33, so a sum cut to 32 bits would come out
    // as 0.
    const auto capacity = [&](int most) { return random() % 3 == 0 ? 0 : static_cast<int64_t>(random() % most) << 33; };
    // A node starts at most two links, down and right, and each link takes two directed edges,
    // hence 4 per node.
    TestGraph graph(nodes, 4 * nodes);
    test::PlainMaxFlow plain(nodes);
    for (int node = 0; node < nodes; ++node) {
      // Weights given twice to a node must add up, as the parallel edges of the plain solver do.
      for (int twice = 0; twice < 2; ++twice) {
        const int64_t fromSource = capacity(8), toSink = capacity(8);
        ASSERT_EQ(maskFlowAddTWeights(graph.get(), node, fromSource, toSink), kOk);
        plain.addEdge(plain.source(), node, fromSource);
        plain.addEdge(node, plain.sink(), toSink);
      }
      // In the last column the right neighbour becomes nodes, which is skipped below, so no link
      // wraps round to the next row.
      for (const int other : {node + width, (node + 1) % width != 0 ? node + 1 : nodes}) {
        if (other >= nodes) continue;
        const int64_t there = capacity(2 + seed % 30), back = capacity(2 + seed % 30);
        ASSERT_EQ(maskFlowAddEdge(graph.get(), node, other, there, back), kOk);
        plain.addEdge(node, other, there, back);
      }
    }
    ASSERT_EQ(maskMaxFlow(kHeap, graph.get()), kOk);
    ASSERT_EQ(graph->flow, plain.solve()) << seed;
    const std::vector<bool> sourceSide = plain.reachedFromSource(), sinkSide = plain.reachingSink();
    for (int node = 0; node < nodes; ++node) {
      // A node cut off from both terminals may lie on either side of a minimum cut, so the solvers
      // need not agree on it.
      if (!sourceSide[node] && !sinkSide[node]) continue;
      ASSERT_EQ(graph->nodes[node].onSinkSide, sinkSide[node]) << seed;
    }
  }
}

// Both terminals and the edge between them saturate at once. That makes more orphans than a block of so small a graph
// has cells.
TEST(MaskMaxFlow, FreedNodesKeepTheirSideAndCellBlocksGrow) {
  const int faults = test::failEachAllocation([](const test::AllocationFault& fault) {
    OwnedFlowGraph graph(kHeap);
    const MaskStatus status = [&] {
      RETURN_IF_FAILED(allocMaskFlowGraph(kHeap, graph.get(), 2, 2));
      // Node 2 gets neither weights nor edges, and must still end on the source side.
      for (int node = 0; node < 3; ++node) EXPECT_EQ(maskFlowAddNode(graph.get()), node);
      RETURN_IF_FAILED(maskFlowAddTWeights(graph.get(), 0, 4, 0));
      RETURN_IF_FAILED(maskFlowAddTWeights(graph.get(), 1, 0, 4));
      RETURN_IF_FAILED(maskFlowAddEdge(graph.get(), 0, 1, 4, 4));
      return maskMaxFlow(kHeap, graph.get());
    }();
    ASSERT_EQ(status, fault.struck() ? MaskStatus::kOutOfMemory : kOk);
    if (failed(status)) return;
    EXPECT_EQ(graph->nodes[1].parent, MaskFlowNode::kFree);
    EXPECT_TRUE(graph->nodes[1].onSinkSide);
    EXPECT_FALSE(graph->nodes[0].onSinkSide || graph->nodes[2].onSinkSide);
  });
  EXPECT_EQ(faults, 4);
}

TEST(MaskMaxFlow, AFullGraphRefusesMoreAndStaysUsable) {
  TestGraph graph(1, 3);
  // There is room for one node more than was asked for, so node 1 still fits and the next is
  // refused.
  EXPECT_EQ(maskFlowAddNode(graph.get()), 1);
  EXPECT_EQ(maskFlowAddNode(graph.get()), -1);
  EXPECT_EQ(maskFlowAddEdge(graph.get(), 0, 2, 1, 1), MaskStatus::kBadValue);
  EXPECT_EQ(maskFlowAddEdge(graph.get(), 0, 1, 1, 1), kOk);
  // The first link took 2 of the 3 directed edges, so a second does not fit. The refusal must
  // leave the counts at 2 nodes and 2 edges.
  EXPECT_EQ(maskFlowAddEdge(graph.get(), 0, 1, 1, 1), MaskStatus::kGraphTooLarge);
  EXPECT_EQ(graph->nodeCount + graph->edgeCount, 4u);
  EXPECT_EQ(maskMaxFlow(kHeap, graph.get()), kOk);

  // Both sizes can be allocated and filled; it is the solver that refuses more than 81920 nodes.
  EXPECT_EQ(maskMaxFlow(kHeap, TestGraph(81920, 0).get()), kOk);
  EXPECT_EQ(maskMaxFlow(kHeap, TestGraph(81921, 0).get()), MaskStatus::kGraphTooLarge);
}

}  // namespace
}  // namespace zelvorin::facemask
