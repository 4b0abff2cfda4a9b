// Maximum flow by the Boykov-Kolmogorov algorithm (IEEE PAMI, 2004): a search tree grows from each terminal, flow is
// pushed where they touch, and the nodes that this cuts off are adopted anew or set free.
#pragma once

#include <cstdint>

#include "facemask/core/owned_record.h"
#include "facemask/core/status.h"

namespace zelvorin::facemask {

// The search refuses graphs allocated for more nodes.
constexpr uint32_t kMaxFlowNodes = 81920;

struct MaskFlowNode {
  static constexpr int32_t kNone = -1;
  // What `parent` holds in place of an edge.
  static constexpr int32_t kFree = -1;
  static constexpr int32_t kTerminal = -2;
  static constexpr int32_t kOrphan = -3;

  int32_t firstEdge = kNone;   // the newest of the edges that leave the node
  int32_t parent = kFree;      // the edge that leads to the parent
  int32_t nextActive = kNone;  // the last node of a queue names itself
  uint32_t distance = 0;       // edges to the terminal, as of the time stamp
  int64_t residual = 0;        // capacity left from the source, or if negative to the sink
  int32_t timeStamp = 0;
  // The result. A node that is set free keeps the side it had, so the sides need not be an exact minimum cut.
  bool onSinkSide = false;
};

// Edges come in pairs: the reverse of an edge is the one whose index differs in the lowest bit.
struct MaskFlowEdge {
  uint32_t head;
  int32_t next;  // the next older edge that leaves the same node
  int64_t residual;
};

struct OrphanCell {
  int64_t node;
  OrphanCell* next;
};

struct MaskFlowGraph {
  struct Queue {
    int32_t first = MaskFlowNode::kNone;
    int32_t last = MaskFlowNode::kNone;
  };

  uint32_t nodeCount = 0;
  uint32_t edgeCount = 0;  // directed edges
  MaskFlowNode* nodes = nullptr;
  MaskFlowEdge* edges = nullptr;
  uint32_t nodeCapacity = 0;
  uint32_t edgeCapacity = 0;
  Queue secondQueue;  // takes the nodes that become active while the first is worked off
  Queue firstQueue;
  int32_t time = 0;
  int64_t flow = 0;

  OrphanCell* firstOrphan = nullptr;
  OrphanCell* lastOrphan = nullptr;
  OrphanCell* freeCells = nullptr;
  // The newest block of cells. Its cell 0 links to the block before; the others are touched only when first needed.
  OrphanCell* cellBlocks = nullptr;
  uint32_t untouchedCells = 0;
};

// Overwrites the record with an empty graph that has room for nodes + 1 nodes and for `directedEdges`.
MaskStatus allocMaskFlowGraph(MemHandle mem, MaskFlowGraph* graph, int64_t nodes, int64_t directedEdges);
// Leaves an empty record. A null one is ignored.
void freeMaskFlowGraph(MemHandle mem, MaskFlowGraph* graph);

using OwnedFlowGraph = OwnedRecord<MaskFlowGraph, freeMaskFlowGraph>;

// The index of the new node; -1 for a null or full graph.
int32_t maskFlowAddNode(MaskFlowGraph* graph);
// Adds an edge and its reverse. kGraphTooLarge when there is no room, kBadValue for a node that does not exist.
MaskStatus maskFlowAddEdge(MaskFlowGraph* graph, uint32_t from, uint32_t to, int64_t capacity, int64_t reverseCapacity);
// Adds to the capacities between a node and the terminals. What they have in common flows at once.
MaskStatus maskFlowAddTWeights(MaskFlowGraph* graph, uint32_t node, int64_t fromSource, int64_t toSink);

// Finds the maximum flow and every node's side. Runs once a graph.
MaskStatus maskMaxFlow(MemHandle mem, MaskFlowGraph* graph);

// The steps of the search.

// Queues a node unless it is queued already.
void maskFlowSetActive(MaskFlowGraph& graph, int32_t node);
// Null when there is no room.
OrphanCell* maskFlowNewOrphanCell(MemHandle mem, MaskFlowGraph& graph);
MaskStatus maskFlowSetOrphanFront(MemHandle mem, MaskFlowGraph& graph, int32_t node);

}  // namespace zelvorin::facemask
