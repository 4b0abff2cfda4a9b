#include "fusion/masks/grid_graph.h"

#include <algorithm>

namespace zelvorin::fusion {
namespace {

using Node = GridGraph::Node;
using Direction = GridGraph::Direction;
using Tree = GridGraph::Tree;
using enum GridGraph::Direction;
using enum GridGraph::Tree;

constexpr Direction kDirections[] = {kRight, kLeft, kUp, kDown};

constexpr Direction opposite(Direction direction) { return static_cast<Direction>(direction ^ 1); }

// Augmenting paths from two search trees, one grown from each terminal, that are repaired after every path instead of
// being rebuilt.
class FlowSolver {
 public:
  explicit FlowSolver(GridGraph& graph)
      : nodes_(graph.nodes.data()),
        nodeCount_(graph.nodes.count()),
        orphans_(graph.orphans.data()),
        steps_{1, -1, -graph.columns, graph.columns} {}

  void run() {
    activateRoots();
    while (queueHead_ != kEndOfQueue) {
      const int32_t node = queueHead_;
      const Tree tree = nodes_[node].tree;
      const bool foundPath = tree == kSourceTree ? grow<kSourceTree>(node) : tree == kSinkTree && grow<kSinkTree>(node);
      if (foundPath) {
        adoptOrphans();
      } else {
        queueHead_ = std::exchange(nodes_[node].activeNext, 0);
      }
    }
  }

 private:
  // A node of the outer ring, which is never queued.
  static constexpr int32_t kEndOfQueue = 1;

  int32_t neighbour(int32_t node, Direction direction) const { return node + steps_[direction]; }

  // The capacity along which `node` could be the parent of its neighbour: away from the source, towards the sink.
  template <Tree kTree>
  uint32_t& capacityToChild(int32_t node, Direction direction) {
    return kTree == kSourceTree ? nodes_[node].capacity[direction]
                                : nodes_[neighbour(node, direction)].capacity[opposite(direction)];
  }
  template <Tree kTree>
  uint32_t& capacityFromParent(int32_t node, Direction direction) {
    return capacityToChild < kTree == kSourceTree ? kSinkTree : kSourceTree > (node, direction);
  }

  void activate(int32_t node) {
    if (nodes_[node].activeNext != 0) return;
    nodes_[node].activeNext = kEndOfQueue;
    (queueHead_ == kEndOfQueue ? queueHead_ : nodes_[queueTail_].activeNext) = node;
    queueTail_ = node;
  }

  // An edge between the two trees needs finding from one side only.
  void activateRoots() {
    for (int32_t node = 0; node < nodeCount_; ++node) {
      const Tree tree = nodes_[node].tree;
      if (tree == kFree) continue;
      for (Direction direction : kDirections) {
        const Tree beside = nodes_[neighbour(node, direction)].tree;
        if (tree == kSourceTree ? beside != kSourceTree && capacityToChild<kSourceTree>(node, direction) != 0
                                : beside == kFree && capacityToChild<kSinkTree>(node, direction) != 0) {
          activate(node);
        }
      }
    }
  }

  // Takes the free neighbours into the tree. True when it met the other tree instead, and pushed flow along that path.
  template <Tree kTree>
  bool grow(int32_t node) {
    for (Direction direction : kDirections) {
      const int32_t next = neighbour(node, direction);
      if (nodes_[next].tree == kTree || capacityToChild<kTree>(node, direction) == 0) continue;
      if (nodes_[next].tree != kFree) {
        kTree == kSourceTree ? augment(node, direction) : augment(next, opposite(direction));
        return true;
      }
      nodes_[next].tree = kTree;
      nodes_[next].toParent = opposite(direction);
      activate(next);
    }
    return false;
  }

  // Saturates the path through the edge that leaves the source tree at `from`.
  void augment(int32_t from, Direction direction) {
    ++augmentations_;
    const int32_t to = neighbour(from, direction);
    const uint32_t flow = std::min(
        {nodes_[from].capacity[direction], bottleneckToRoot<kSourceTree>(from), bottleneckToRoot<kSinkTree>(to)});
    nodes_[from].capacity[direction] -= flow;
    nodes_[to].capacity[opposite(direction)] += flow;
    pushToRoot<kSourceTree>(from, flow);
    pushToRoot<kSinkTree>(to, flow);
  }

  template <Tree kTree>
  uint32_t bottleneckToRoot(int32_t node) {
    uint32_t bottleneck = UINT32_MAX;
    for (Direction up; (up = nodes_[node].toParent) != kTerminal; node = neighbour(node, up)) {
      bottleneck = std::min(bottleneck, capacityFromParent<kTree>(node, up));
    }
    return std::min(bottleneck, nodes_[node].terminalResidual);
  }

  template <Tree kTree>
  void pushToRoot(int32_t node, uint32_t flow) {
    for (Direction up; (up = nodes_[node].toParent) != kTerminal; node = neighbour(node, up)) {
      capacityToChild<kTree>(node, up) += flow;
      if ((capacityFromParent<kTree>(node, up) -= flow) == 0) makeOrphan(node);
    }
    if ((nodes_[node].terminalResidual -= flow) == 0) makeOrphan(node);
  }

  void makeOrphan(int32_t node) {
    nodes_[node].toParent = kNoParent;
    orphans_[orphanCount_++] = node;
  }

  void adoptOrphans() {
    while (orphanCount_ > 0) {
      const int32_t orphan = orphans_[--orphanCount_];
      nodes_[orphan].tree == kSourceTree ? adopt<kSourceTree>(orphan) : adopt<kSinkTree>(orphan);
    }
  }

  // Finds the orphan a new parent, or frees it.
  template <Tree kTree>
  void adopt(int32_t orphan) {
    for (Direction direction : kDirections) {
      const int32_t candidate = neighbour(orphan, direction);
      if (nodes_[candidate].tree == kTree && capacityFromParent<kTree>(orphan, direction) != 0 &&
          reachesTerminal(candidate)) {
        nodes_[orphan].toParent = direction;
        nodes_[orphan].timestamp = augmentations_;
        return;
      }
    }
    nodes_[orphan].tree = kFree;
    for (Direction direction : kDirections) {
      const int32_t beside = neighbour(orphan, direction);
      if (nodes_[beside].tree != kTree) continue;
      if (capacityFromParent<kTree>(orphan, direction) != 0) activate(beside);
      if (nodes_[beside].toParent == opposite(direction)) makeOrphan(beside);
    }
  }

  // Stamps a way that does, so that later checks of this augmentation can stop there.
  bool reachesTerminal(int32_t start) {
    int32_t end = start;
    while (nodes_[end].timestamp != augmentations_ && nodes_[end].toParent != kTerminal) {
      if (nodes_[end].toParent == kNoParent) return false;
      end = neighbour(end, nodes_[end].toParent);
    }
    for (int32_t node = start; node != end; node = neighbour(node, nodes_[node].toParent)) {
      nodes_[node].timestamp = augmentations_;
    }
    return true;
  }

  Node* nodes_;
  int32_t nodeCount_;
  int32_t* orphans_;
  int32_t orphanCount_ = 0;
  std::array<int32_t, 4> steps_;
  int32_t queueHead_ = kEndOfQueue;
  int32_t queueTail_ = kEndOfQueue;
  uint32_t augmentations_ = 0;
};

}  // namespace

Status createGridGraph(GridGraph& graph, MemHandle mem, int width, int height) {
  graph = {Buffer<Node>(mem), Buffer<int32_t>(mem), width + 2};
  const int64_t count = int64_t{graph.columns} * (height + 2);
  RETURN_IF_FAILED(graph.orphans.allocate(count));
  return graph.nodes.assign(count, Node{});
}

void freeGridGraph(GridGraph& graph) { graph = {}; }

void maxFlow(GridGraph& graph) { FlowSolver(graph).run(); }

}  // namespace zelvorin::fusion
