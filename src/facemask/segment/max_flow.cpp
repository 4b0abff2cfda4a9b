/*
 * Finds a maximum flow by growing one search tree from the source and one from the sink until they
 * touch, pushing flow along the joined path and repairing the trees. The terminals are not nodes:
 * a node's signed residual is what is left of its link, positive from the source and negative to
 * the sink. The caller allocates the graph, adds nodes and edges, runs maskMaxFlow and frees the
 * graph. The search uses up the residuals and leaves its result in the flow and in each node's
 * onSinkSide.
 */
#include "facemask/segment/max_flow.h"

#include <algorithm>
#include <cstdlib>

namespace zelvorin::facemask {
namespace {

using Node = MaskFlowNode;
constexpr int32_t kNone = Node::kNone;
constexpr uint32_t kInfiniteDistance = INT32_MAX;

// Edges are stored in pairs that start at an even index, so 6 and 7 are each other's reverse.
// Whatever fills the graph has to keep to this.
constexpr int32_t reverseOf(int32_t edge) { return edge ^ 1; }

// Cell 0 of a block only links to the block before it. A graph allocated for 100 nodes gets 100
// cells, of which 99 can be handed out; the minimum of 2 leaves at least one.
MaskStatus addCellBlock(MemHandle mem, MaskFlowGraph& graph) {
  const int64_t cells = std::max<int64_t>(int64_t{graph.nodeCapacity} - 1, 2);
  auto* block = static_cast<OrphanCell*>(allocateBlock(mem, cells, sizeof(OrphanCell)));
  if (block == nullptr) return MaskStatus::kOutOfMemory;
  block->next = std::exchange(graph.cellBlocks, block);
  graph.untouchedCells = static_cast<uint32_t>(cells - 1);
  return MaskStatus::kOk;
}

// The two trees mirror each other, so each step is written once and told which tree it works on.
class Search {
 public:
  Search(MemHandle mem, MaskFlowGraph& graph) : mem_(mem), graph_(graph), nodes_(graph.nodes), edges_(graph.edges) {}

  MaskStatus run() {
    plantTrees();
    int32_t current = kNone;
    while (true) {
      if (current != kNone) {
        nodes_[current].nextActive = kNone;
        // The adoption may have freed the node. Otherwise it stays current, so that the search
        // goes on from it until it finds no further bridge.
        if (nodes_[current].parent == Node::kFree) current = kNone;
      }
      if (current == kNone) current = takeActive();
      if (current == kNone) return MaskStatus::kOk;

      const int32_t bridge = grow(nodes_[current]);
      // A new time makes the adoption measure distances afresh instead of relying on stamps from
      // earlier rounds.
      ++graph_.time;
      if (bridge == kNone) {
        // The node has nothing left to claim. It becomes active again only if setFree finds a
        // freed neighbour that it could reach.
        current = kNone;
        continue;
      }
      nodes_[current].nextActive = current;  // counts as queued, so that no adoption queues it again
      RETURN_IF_FAILED(augment(bridge));
      RETURN_IF_FAILED(adoptOrphans());
    }
  }

 private:
  int32_t headOf(int32_t edge) const { return static_cast<int32_t>(edges_[edge].head); }

  // Of an edge from a child to its parent and its reverse, the one along which that tree's flow runs.
  static int32_t carrier(int32_t towardsParent, bool sinkTree) {
    return sinkTree ? towardsParent : reverseOf(towardsParent);
  }
  // Whether a child could hang on this edge: the source tree needs capacity from parent to child,
  // the sink tree from child to parent.
  bool canCarry(int32_t towardsParent, bool sinkTree) const {
    return edges_[carrier(towardsParent, sinkTree)].residual > 0;
  }

  void plantTrees() {
    graph_.time = 0;
    graph_.firstQueue = graph_.secondQueue = {};
    graph_.firstOrphan = graph_.lastOrphan = nullptr;
    for (uint32_t index = 0; index < graph_.nodeCount; ++index) {
      Node& node = nodes_[index];
      // Resets what the search keeps in a node, but not its edges and its residual. A node with a
      // residual becomes a root of its tree; one without starts outside both trees.
      node = {.firstEdge = node.firstEdge, .residual = node.residual, .onSinkSide = node.residual < 0};
      if (node.residual == 0) continue;
      node.parent = Node::kTerminal;
      node.distance = 1;
      maskFlowSetActive(graph_, static_cast<int32_t>(index));
    }
  }

  int32_t takeActive() {
    MaskFlowGraph::Queue& queue = graph_.firstQueue;
    while (true) {
      // New nodes go to the second queue, which takes over once the first has run dry. The trees
      // thus grow in waves, which keeps their paths short.
      if (queue.first == kNone) queue = std::exchange(graph_.secondQueue, {});
      const int32_t taken = queue.first;
      if (taken == kNone) return kNone;
      const int32_t next = std::exchange(nodes_[taken].nextActive, kNone);
      // The last node of a queue points to itself, so a queued node's nextActive is never kNone.
      queue = next == taken ? MaskFlowGraph::Queue{} : MaskFlowGraph::Queue{next, queue.last};
      // Nodes that were freed while they waited are dropped here, not when they are freed.
      if (nodes_[taken].parent != Node::kFree) return taken;
    }
  }

  // Claims the node's free neighbours. Returns the first edge it meets that leads from the source tree to the sink
  // tree, if any.
  int32_t grow(const Node& node) {
    const bool sinkTree = node.onSinkSide;
    for (int32_t edge = node.firstEdge; edge != kNone; edge = edges_[edge].next) {
      const int32_t back = reverseOf(edge);
      if (!canCarry(back, sinkTree)) continue;
      Node& neighbour = nodes_[headOf(edge)];
      if (neighbour.parent == Node::kFree) {
        neighbour.onSinkSide = sinkTree;
        maskFlowSetActive(graph_, headOf(edge));
      } else if (neighbour.onSinkSide != sinkTree) {
        // Whichever tree is growing, the result runs from the source tree to the sink tree, as
        // augment expects.
        return carrier(back, sinkTree);
      } else if (neighbour.timeStamp > node.timeStamp || neighbour.distance <= node.distance) {
        continue;  // not known to be farther from the terminal
      }
      // Reached by newly claimed nodes and by those of the same tree that get a shorter way: a
      // neighbour at distance 5 next to a node at distance 2 moves to 3. The stamp is copied along
      // because it tells when the distance was measured.
      neighbour.parent = back;
      neighbour.timeStamp = node.timeStamp;
      neighbour.distance = node.distance + 1;
    }
    return kNone;
  }

  // The smallest residual on the way to the root, including the root's own link to the terminal.
  int64_t capacityToTerminal(int32_t node, bool sinkTree) const {
    int64_t capacity = INT64_MAX;
    for (; nodes_[node].parent != Node::kTerminal; node = headOf(nodes_[node].parent)) {
      capacity = std::min(capacity, edges_[carrier(nodes_[node].parent, sinkTree)].residual);
    }
    return std::min(capacity, std::abs(nodes_[node].residual));
  }

  // True when that saturates the edge.
  bool push(int32_t edge, int64_t amount) {
    // What an edge loses its reverse gains, so that a later path can take the flow back.
    edges_[reverseOf(edge)].residual += amount;
    return (edges_[edge].residual -= amount) == 0;
  }

  MaskStatus pushToTerminal(int32_t node, bool sinkTree, int64_t amount) {
    // The edge is read before the node is made an orphan, which overwrites its parent; the walk
    // then continues along the saved edge.
    for (int32_t edge; (edge = nodes_[node].parent) != Node::kTerminal; node = headOf(edge)) {
      if (push(carrier(edge, sinkTree), amount)) RETURN_IF_FAILED(maskFlowSetOrphanFront(mem_, graph_, node));
    }
    // Moves the root's residual towards 0 from either side. At 0 the link to the terminal is used
    // up and the root becomes an orphan too.
    nodes_[node].residual += sinkTree ? amount : -amount;
    return nodes_[node].residual == 0 ? maskFlowSetOrphanFront(mem_, graph_, node) : MaskStatus::kOk;
  }

  MaskStatus augment(int32_t bridge) {
    const int32_t tail = headOf(reverseOf(bridge));
    const int32_t head = headOf(bridge);
    // With 5 left on the bridge, 8 behind it and 3 ahead, 3 units flow. No residual can fall below
    // 0, and at least one link on the path is used up.
    const int64_t amount =
        std::min({edges_[bridge].residual, capacityToTerminal(tail, false), capacityToTerminal(head, true)});
    push(bridge, amount);
    graph_.flow += amount;
    RETURN_IF_FAILED(pushToTerminal(tail, false, amount));
    return pushToTerminal(head, true, amount);
  }

  // Each orphan of the augmentation is settled, with all that its fate makes orphans in turn, before the next.
  MaskStatus adoptOrphans() {
    while (graph_.firstOrphan != nullptr) {
      // Cuts the first orphan off from the others, so that the orphans setFree appends are handled
      // before those that wait.
      OrphanCell* const waiting = std::exchange(graph_.firstOrphan->next, nullptr);
      graph_.lastOrphan = graph_.firstOrphan;
      while (OrphanCell* const cell = graph_.firstOrphan) {
        graph_.firstOrphan = std::exchange(cell->next, graph_.freeCells);
        graph_.freeCells = cell;
        // setOrphanRear uses lastOrphan to tell whether the list is empty, so it must not keep
        // pointing to a recycled cell.
        if (graph_.firstOrphan == nullptr) graph_.lastOrphan = nullptr;
        // The cell is already on the free list, so its node has to be read before setFree can draw
        // a new cell.
        const auto orphan = static_cast<int32_t>(cell->node);
        if (!findParent(nodes_[orphan])) RETURN_IF_FAILED(setFree(orphan));
      }
      graph_.firstOrphan = waiting;
    }
    return MaskStatus::kOk;
  }

  // The length of a node's path to its terminal, which is stamped along the way so that later walks end early.
  uint32_t distanceToTerminal(int32_t start) {
    const int32_t now = graph_.time;
    uint32_t steps = 0;
    Node* node = &nodes_[start];
    // A path that was stamped in this round stays valid until the round ends: it holds no orphan,
    // and only children of freed orphans lose their parents.
    for (; node->timeStamp != now; node = &nodes_[headOf(node->parent)], ++steps) {
      if (node->parent == Node::kOrphan) return kInfiniteDistance;
      if (node->parent == Node::kTerminal) {
        node->timeStamp = now;
        node->distance = 1;
        break;
      }
    }
    // For a node two steps from an unstamped root, steps is 2 and the root's distance 1, which
    // gives 3. The second walk then stamps 3 and 2 on the nodes before the root.
    const uint32_t distance = steps + node->distance;
    uint32_t remaining = distance;
    for (node = &nodes_[start]; node->timeStamp != now; node = &nodes_[headOf(node->parent)]) {
      node->timeStamp = now;
      node->distance = remaining--;
    }
    return distance;
  }

  // A freed node keeps its onSinkSide, so the side alone does not prove that it belongs to a tree.
  // Orphans still count as members.
  static bool inTree(const Node& node, bool sinkTree) {
    return node.onSinkSide == sinkTree && node.parent != Node::kFree;
  }

  // Attaches an orphan to the neighbour in its tree that is nearest to the terminal, if one still reaches it.
  bool findParent(Node& orphan) {
    const bool sinkTree = orphan.onSinkSide;
    int32_t best = kNone;
    uint32_t shortest = kInfiniteDistance;
    for (int32_t edge = orphan.firstEdge; edge != kNone; edge = edges_[edge].next) {
      if (!canCarry(edge, sinkTree) || !inTree(nodes_[headOf(edge)], sinkTree)) continue;
      // A descendant of the orphan leads back to it and so yields kInfiniteDistance, which is
      // never below `shortest`. This keeps cycles out of the tree. Among equal distances the first
      // edge wins.
      if (const uint32_t distance = distanceToTerminal(headOf(edge)); distance < shortest) {
        best = edge;
        shortest = distance;
      }
    }
    if (best == kNone) return false;
    orphan.parent = best;
    orphan.timeStamp = graph_.time;
    orphan.distance = shortest + 1;
    return true;
  }

  MaskStatus setFree(int32_t orphan) {
    const bool sinkTree = nodes_[orphan].onSinkSide;
    nodes_[orphan].parent = Node::kFree;
    for (int32_t edge = nodes_[orphan].firstEdge; edge != kNone; edge = edges_[edge].next) {
      const int32_t neighbour = headOf(edge);
      if (!inTree(nodes_[neighbour], sinkTree)) continue;
      // A neighbour that could reach the freed node is queued, as it may claim the node again.
      if (canCarry(edge, sinkTree)) maskFlowSetActive(graph_, neighbour);
      const int32_t parent = nodes_[neighbour].parent;
      // Only indices from 0 up are edges; the markers for terminal, orphan and free are negative.
      // A child that is already an orphan is therefore not queued twice.
      if (parent >= 0 && headOf(parent) == orphan) RETURN_IF_FAILED(setOrphanRear(neighbour));
    }
    return MaskStatus::kOk;
  }

  MaskStatus setOrphanRear(int32_t node) {
    OrphanCell* const cell = maskFlowNewOrphanCell(mem_, graph_);
    if (cell == nullptr) return MaskStatus::kOutOfMemory;
    nodes_[node].parent = Node::kOrphan;
    cell->node = node;
    (graph_.lastOrphan != nullptr ? graph_.lastOrphan->next : graph_.firstOrphan) = cell;
    graph_.lastOrphan = cell;
    return MaskStatus::kOk;
  }

  MemHandle mem_;
  MaskFlowGraph& graph_;
  Node* nodes_;
  MaskFlowEdge* edges_;
};

}  // namespace

// Overwrites the record, so a graph it held before must be freed first. After a failure nothing is
// left to free.
MaskStatus allocMaskFlowGraph(MemHandle mem, MaskFlowGraph* graph, int64_t nodes, int64_t directedEdges) {
  if (graph == nullptr) return MaskStatus::kNullArgument;
  *graph = {};
  // One node more than requested is allocated; addCellBlock and maskMaxFlow subtract it again.
  nodes = std::clamp<int64_t>(nodes, 0, INT32_MAX) + 1;
  directedEdges = std::max<int64_t>(directedEdges, 0);
  graph->nodes = static_cast<Node*>(allocateBlock(mem, nodes, sizeof(Node)));
  graph->edges = static_cast<MaskFlowEdge*>(allocateBlock(mem, directedEdges, sizeof(MaskFlowEdge)));
  if (graph->nodes == nullptr || graph->edges == nullptr) {
    freeMaskFlowGraph(mem, graph);
    return MaskStatus::kOutOfMemory;
  }
  graph->nodeCapacity = static_cast<uint32_t>(nodes);
  graph->edgeCapacity = static_cast<uint32_t>(directedEdges);
  return MaskStatus::kOk;
}

// The orphan lists need no walk of their own, because their cells lie inside the blocks freed
// here.
void freeMaskFlowGraph(MemHandle mem, MaskFlowGraph* graph) {
  if (graph == nullptr) return;
  while (graph->cellBlocks != nullptr) freeBlock(mem, std::exchange(graph->cellBlocks, graph->cellBlocks->next));
  freeBlock(mem, graph->edges);
  freeBlock(mem, graph->nodes);
  *graph = {};
}

int32_t maskFlowAddNode(MaskFlowGraph* graph) {
  if (graph == nullptr || graph->nodeCount >= graph->nodeCapacity) return kNone;
  graph->nodes[graph->nodeCount] = {};
  return static_cast<int32_t>(graph->nodeCount++);
}

// Both directions are added as one pair, each at the front of its start node's list. A refused
// edge leaves the graph unchanged.
MaskStatus maskFlowAddEdge(MaskFlowGraph* graph, uint32_t from, uint32_t to, int64_t capacity,
                           int64_t reverseCapacity) {
  if (graph == nullptr) return MaskStatus::kNullArgument;
  if (std::max(from, to) >= graph->nodeCount) return MaskStatus::kBadValue;
  if (graph->edgeCount + 2 > graph->edgeCapacity) return MaskStatus::kGraphTooLarge;
  const auto edge = static_cast<int32_t>(graph->edgeCount);
  graph->edgeCount += 2;
  graph->edges[edge] = {to, std::exchange(graph->nodes[from].firstEdge, edge), capacity};
  graph->edges[edge + 1] = {from, std::exchange(graph->nodes[to].firstEdge, edge + 1), reverseCapacity};
  return MaskStatus::kOk;
}

// Can be called repeatedly for a node, as the earlier residual is first added back to its side.
// What both sides share flows straight through: with a residual of 3, adding 2 from the source and
// 9 to the sink adds 5 to the flow and leaves -4.
MaskStatus maskFlowAddTWeights(MaskFlowGraph* graph, uint32_t node, int64_t fromSource, int64_t toSink) {
  if (graph == nullptr) return MaskStatus::kNullArgument;
  if (node >= graph->nodeCount) return MaskStatus::kBadValue;
  int64_t& residual = graph->nodes[node].residual;
  (residual > 0 ? fromSource : toSink) += std::abs(residual);
  graph->flow += std::min(fromSource, toSink);
  residual = fromSource - toSink;
  return MaskStatus::kOk;
}

MaskStatus maskMaxFlow(MemHandle mem, MaskFlowGraph* graph) {
  if (graph == nullptr) return MaskStatus::kNullArgument;
  // Compares the number of nodes that was requested at allocation, not the number added.
  if (graph->nodeCapacity - 1 > kMaxFlowNodes) return MaskStatus::kGraphTooLarge;
  RETURN_IF_FAILED(addCellBlock(mem, *graph));
  return Search(mem, *graph).run();
}

// Does nothing for a node that is already queued, which its nextActive shows.
void maskFlowSetActive(MaskFlowGraph& graph, int32_t node) {
  if (graph.nodes[node].nextActive != kNone) return;
  MaskFlowGraph::Queue& queue = graph.secondQueue;
  (queue.last != kNone ? graph.nodes[queue.last].nextActive : queue.first) = node;
  queue.last = graph.nodes[node].nextActive = node;
}

OrphanCell* maskFlowNewOrphanCell(MemHandle mem, MaskFlowGraph& graph) {
  OrphanCell* cell = graph.freeCells;
  if (cell != nullptr) {
    graph.freeCells = cell->next;
  } else {
    if (graph.untouchedCells == 0 && failed(addCellBlock(mem, graph))) return nullptr;
    // The index counts down to 1, so cell 0 with the link between the blocks is never handed out.
    cell = &graph.cellBlocks[graph.untouchedCells--];
  }
  cell->next = nullptr;
  return cell;
}

// pushToTerminal calls this on its way to the root, so within a tree the orphan nearest the
// terminal is settled first. lastOrphan is not updated here; adoptOrphans sets it when it starts.
MaskStatus maskFlowSetOrphanFront(MemHandle mem, MaskFlowGraph& graph, int32_t node) {
  OrphanCell* const cell = maskFlowNewOrphanCell(mem, graph);
  if (cell == nullptr) return MaskStatus::kOutOfMemory;
  graph.nodes[node].parent = Node::kOrphan;
  *cell = {node, std::exchange(graph.firstOrphan, cell)};
  return MaskStatus::kOk;
}

}  // namespace zelvorin::facemask
