// Slow and plain answers to graph questions, for checking the fast ones.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/plane.h"

namespace zelvorin::test {

// Maximum flow by shortest augmenting paths, on any graph.
class PlainMaxFlow {
 public:
  // Nodes 0 to nodeCount - 1, and the two terminals.
  explicit PlainMaxFlow(int nodeCount) : edgesOf_(nodeCount + 2) {}

  int source() const { return sink() - 1; }
  int sink() const { return static_cast<int>(edgesOf_.size()) - 1; }
  void addEdge(int from, int to, int64_t capacity, int64_t reverseCapacity = 0);

  // Returns the value of the flow.
  int64_t solve();
  // After solve, per node: the sides of the two extreme minimum cuts.
  std::vector<bool> reachedFromSource() const { return search(source(), false); }
  std::vector<bool> reachingSink() const { return search(sink(), true); }

 private:
  struct Edge {
    int to;
    int64_t residual;
  };

  std::vector<bool> search(int start, bool backwards, std::vector<int>* arrivedBy = nullptr) const;

  std::vector<Edge> edges_;  // an edge and its reverse are neighbours: index ^ 1
  std::vector<std::vector<int>> edgesOf_;
};

struct FloodLabels {
  int count = 0;
  int width = 0;
  std::vector<int> labels;  // 0 for background

  int at(int x, int y) const { return labels[y * width + x]; }
};

// Numbers the 4- or 8-connected regions of `value` from 1, in the raster order of their first pixels.
FloodLabels floodFillLabels(Plane<const uint8_t> mask, uint8_t value, int connectivity);

}  // namespace zelvorin::test
