// Maximum flow, and so the minimum cut, of a 4-connected grid of pixels.
#pragma once

#include <array>
#include <cstdint>

#include "runtime/memory.h"

namespace zelvorin::fusion {

namespace grid {

enum Direction : uint8_t { kRight, kLeft, kUp, kDown, kNoParent, kTerminal };
enum Tree : uint8_t { kFree, kSourceTree, kSinkTree };

// All that a search step needs of a node, in half a cache line.
struct Node {
  std::array<uint32_t, 4> capacity = {};  // what is left on the edge to the neighbour in each Direction
  uint32_t terminalResidual = 0;
  uint32_t timestamp = 0;  // the augmentation in which the node was last seen to reach its terminal
  int32_t activeNext = 0;  // 0 while the node is not queued
  Direction toParent = kNoParent;
  Tree tree = kFree;
};

}  // namespace grid

struct GridGraph {
  // Row after row, inside a ring of nodes without links, so that every pixel has four neighbours.
  Buffer<grid::Node> nodes;
  Buffer<int32_t> workspace;  // of maxFlow
  int32_t columns = 0;

  int32_t nodeAt(int x, int y) const { return (y + 1) * columns + x + 1; }
};

// Replaces `graph` by one of width x height pixels without any link.
Status createGridGraph(GridGraph& graph, MemHandle mem, int width, int height);
// Gives the memory back before the graph's own end.
void freeGridGraph(GridGraph& graph);

// Capacities must stay below 2^28.

// Ties a node to the terminal with the larger capacity, by the difference of the two.
inline void addTerminalLinks(GridGraph& graph, int32_t node, uint32_t sourceCapacity, uint32_t sinkCapacity) {
  if (sourceCapacity == sinkCapacity) return;
  const bool toSource = sourceCapacity > sinkCapacity;
  graph.nodes[node].terminalResidual = toSource ? sourceCapacity - sinkCapacity : sinkCapacity - sourceCapacity;
  graph.nodes[node].tree = toSource ? grid::kSourceTree : grid::kSinkTree;
  graph.nodes[node].toParent = grid::kTerminal;
}

enum class LinkKind { kRight = 1, kDown = 2 };

// Links a node with the pixel to its right or below it, which must exist.
inline void addNeighbourLinks(GridGraph& graph, int32_t node, LinkKind kind, uint32_t forward, uint32_t backward) {
  if (kind == LinkKind::kRight) {
    graph.nodes[node].capacity[grid::kRight] = forward;
    graph.nodes[node + 1].capacity[grid::kLeft] = backward;
  } else if (kind == LinkKind::kDown) {
    graph.nodes[node].capacity[grid::kDown] = forward;
    graph.nodes[node + graph.columns].capacity[grid::kUp] = backward;
  }
}

// Runs the flow to completion, without allocating. Augmenting paths are quickest while the terminals lie close
// together, but take tens of times longer across a wide undecided region. So they get `pathStepsPerNode` steps for
// each node, and push-relabel, whose time varies little, moves whatever flow is left.
void maxFlow(GridGraph& graph, int pathStepsPerNode = 8);

// After maxFlow: whether the node can still reach the sink. Of all minimum cuts this is the one nearest to the sink, so
// the answer does not depend on the order in which the paths were found.
inline bool isSinkSide(const GridGraph& graph, int32_t node) { return graph.nodes[node].tree == grid::kSinkTree; }

}  // namespace zelvorin::fusion
