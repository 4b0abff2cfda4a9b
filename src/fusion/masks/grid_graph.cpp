#include "fusion/masks/grid_graph.h"

#include <algorithm>
#include <utility>

namespace zelvorin::fusion {
namespace {

using namespace grid;

constexpr Direction kDirections[] = {kRight, kLeft, kUp, kDown};

constexpr Direction opposite(Direction direction) { return static_cast<Direction>(direction ^ 1); }

std::array<int32_t, 4> neighbourOffsets(const GridGraph& graph) { return {1, -1, -graph.columns, graph.columns}; }

// Augmenting paths from two search trees, one grown from each terminal, that are repaired after every path instead of
// being rebuilt.
class PathSolver {
 public:
  explicit PathSolver(GridGraph& graph)
      : nodes_(graph.nodes.data()),
        nodeCount_(graph.nodes.count()),
        orphans_(graph.workspace.data()),
        offsets_(neighbourOffsets(graph)) {}

  // False when the flow is not complete after `maxSteps` steps along the trees.
  bool run(int64_t maxSteps) {
    activateRoots();
    while (queueHead_ != kEndOfQueue) {
      if (stepsTaken_ >= maxSteps) return false;
      const int32_t node = queueHead_;
      const Tree tree = nodes_[node].tree;
      const bool foundPath = tree == kSourceTree ? grow<kSourceTree>(node) : tree == kSinkTree && grow<kSinkTree>(node);
      if (foundPath) {
        adoptOrphans();
      } else {
        queueHead_ = std::exchange(nodes_[node].activeNext, 0);
      }
    }
    return true;
  }

 private:
  // A node of the outer ring, which is never queued.
  static constexpr int32_t kEndOfQueue = 1;

  int32_t neighbour(int32_t node, Direction direction) const { return node + offsets_[direction]; }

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
      ++stepsTaken_;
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
      ++stepsTaken_;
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
      const Tree tree = nodes_[beside].tree;
      if (tree == kTree && nodes_[beside].toParent == opposite(direction)) makeOrphan(beside);
      // Either tree may now grow into the freed node.
      if (tree == kSourceTree ? capacityFromParent<kSourceTree>(orphan, direction) != 0
                              : tree == kSinkTree && capacityFromParent<kSinkTree>(orphan, direction) != 0) {
        activate(beside);
      }
    }
  }

  // Stamps a way that does, so that later checks of this augmentation can stop there.
  bool reachesTerminal(int32_t start) {
    int32_t end = start;
    while (nodes_[end].timestamp != augmentations_ && nodes_[end].toParent != kTerminal) {
      if (nodes_[end].toParent == kNoParent) return false;
      ++stepsTaken_;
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
  std::array<int32_t, 4> offsets_;
  int32_t queueHead_ = kEndOfQueue;
  int32_t queueTail_ = kEndOfQueue;
  uint32_t augmentations_ = 0;
  int64_t stepsTaken_ = 0;
};

// Lets the excess of each node run downhill, where a node's height is a lower bound on its distance from the sink.
// Excess that finds no way there stays where it is: the cut does not need it returned to the source.
class PushRelabelSolver {
 public:
  static constexpr int kWordsPerNode = 4;

  explicit PushRelabelSolver(GridGraph& graph)
      : nodes_(graph.nodes.data()),
        nodeCount_(graph.nodes.count()),
        offsets_(neighbourOffsets(graph)),
        excess_(graph.workspace.data()),
        height_(excess_ + nodeCount_),
        active_{height_ + nodeCount_},
        waiting_{active_.first + nodeCount_} {}

  void run() {
    for (int32_t node = 0; node < nodeCount_; ++node) {
      const auto residual = static_cast<int32_t>(nodes_[node].terminalResidual);
      excess_[node] = nodes_[node].tree == kSourceTree ? residual : -residual;
    }
    for (int32_t measured = measureHeights(); active_.size > 0; measured = measureHeights()) {
      // The heights go stale as they are raised one by one; measuring them again soon pays for itself.
      for (int64_t raises = 0; active_.size > 0 && raises <= measured / 3;) {
        waiting_.size = 0;
        for (int32_t i = 0; i < active_.size; ++i) raises += discharge(active_.first[i]);
        std::swap(active_, waiting_);
      }
    }
    for (int32_t node = 0; node < nodeCount_; ++node) nodes_[node].tree = height_[node] != kCutOff ? kSinkTree : kFree;
  }

 private:
  static constexpr int32_t kCutOff = INT32_MAX;

  struct NodeList {
    int32_t* first;
    int32_t size = 0;
    void append(int32_t node) { first[size++] = node; }
  };

  // Sets the heights to the true distances, and lists the nodes whose excess can still arrive, farthest first. Returns
  // the number of nodes that reach the sink.
  int32_t measureHeights() {
    NodeList reached{waiting_.first};
    for (int32_t node = 0; node < nodeCount_; ++node) {
      height_[node] = excess_[node] < 0 ? 0 : kCutOff;
      if (excess_[node] < 0) reached.append(node);
    }
    active_.size = 0;
    for (int32_t i = 0; i < reached.size; ++i) {
      const int32_t node = reached.first[i];
      if (excess_[node] > 0) active_.append(node);
      for (Direction direction : kDirections) {
        const int32_t beside = node + offsets_[direction];
        if (height_[beside] != kCutOff || nodes_[beside].capacity[opposite(direction)] == 0) continue;
        height_[beside] = height_[node] + 1;
        reached.append(beside);
      }
    }
    std::reverse(active_.first, active_.first + active_.size);
    return reached.size;
  }

  // Pushes a node's excess to its lower neighbours, raising the node as often as that takes. Returns how often.
  int discharge(int32_t node) {
    int32_t excess = excess_[node];
    for (int raises = 0;; ++raises) {
      int32_t lowestBlocking = kCutOff;
      for (Direction direction : kDirections) {
        const auto capacity = static_cast<int32_t>(nodes_[node].capacity[direction]);
        if (capacity == 0) continue;
        const int32_t beside = node + offsets_[direction];
        if (height_[beside] >= height_[node]) {
          lowestBlocking = std::min(lowestBlocking, height_[beside]);
          continue;
        }
        const int32_t flow = std::min(capacity, excess);
        nodes_[node].capacity[direction] -= flow;
        nodes_[beside].capacity[opposite(direction)] += flow;
        if (excess_[beside] <= 0 && excess_[beside] + flow > 0) waiting_.append(beside);
        excess_[beside] += flow;
        excess -= flow;
        if (excess == 0) break;
      }
      excess_[node] = excess;
      if (excess == 0) return raises;
      height_[node] = lowestBlocking < nodeCount_ ? lowestBlocking + 1 : kCutOff;
      if (height_[node] == kCutOff) return raises + 1;
    }
  }

  Node* nodes_;
  int32_t nodeCount_;
  std::array<int32_t, 4> offsets_;
  int32_t* excess_;  // negative while the node's link to the sink has room
  int32_t* height_;
  NodeList active_;   // the nodes with excess in this round
  NodeList waiting_;  // and in the next
};

}  // namespace

Status createGridGraph(GridGraph& graph, MemHandle mem, int width, int height) {
  graph = {Buffer<Node>(mem), Buffer<int32_t>(mem), width + 2};
  const int64_t count = int64_t{graph.columns} * (height + 2);
  RETURN_IF_FAILED(graph.workspace.allocate(PushRelabelSolver::kWordsPerNode * count));
  return graph.nodes.assign(count, Node{});
}

void freeGridGraph(GridGraph& graph) { graph = {}; }

void maxFlow(GridGraph& graph, int pathStepsPerNode) {
  if (!PathSolver(graph).run(int64_t{pathStepsPerNode} * graph.nodes.count())) PushRelabelSolver(graph).run();
}

}  // namespace zelvorin::fusion
