/*
 * Solves maximum flow and region labelling by plain searches. The flow class keeps one table of
 * residual capacities: adding edges fills it, solving changes it, and the search reads it, both to
 * find paths and to tell the sides of a cut. Edges therefore come first, then the solution, then
 * the cuts. The flood fill stands alone and uses its own result to remember where it has been.
 */
#include "tests/support/references.h"

#include <algorithm>
#include <utility>

namespace zelvorin::test {

void PlainMaxFlow::addEdge(int from, int to, int64_t capacity, int64_t reverseCapacity) {
  // Both directions are added together, so a pair starts at an even index and `^ 1` finds the
  // partner: 0 with 1, 2 with 3.
  edgesOf_[from].push_back(static_cast<int>(edges_.size()));
  edges_.push_back({to, capacity});
  edgesOf_[to].push_back(static_cast<int>(edges_.size()));
  edges_.push_back({from, reverseCapacity});
}

std::vector<bool> PlainMaxFlow::search(int start, bool backwards, std::vector<int>* arrivedBy) const {
  std::vector<bool> seen(edgesOf_.size());
  std::vector<int> queue{start};
  seen[start] = true;
  for (size_t i = 0; i < queue.size(); ++i) {
    for (int edge : edgesOf_[queue[i]]) {
      const int next = edges_[edge].to;
      // A backwards search steps from a node to one that could send flow to it, so the residual of
      // the opposite edge decides.
      if (seen[next] || edges_[backwards ? edge ^ 1 : edge].residual == 0) continue;
      seen[next] = true;
      if (arrivedBy != nullptr) (*arrivedBy)[next] = edge;
      queue.push_back(next);
    }
  }
  return seen;
}

int64_t PlainMaxFlow::solve() {
  int64_t total = 0;
  std::vector<int> arrivedBy(edgesOf_.size());
  while (search(source(), false, &arrivedBy)[sink()]) {
    std::vector<int> path;
    // The partner of the edge that reached a node leads back to where it came from. Entries left
    // from earlier rounds do no harm, since this search has set those of every node on the path.
    for (int node = sink(); node != source(); node = edges_[arrivedBy[node] ^ 1].to) path.push_back(arrivedBy[node]);
    int64_t flow = INT64_MAX;
    for (int edge : path) flow = std::min(flow, edges_[edge].residual);
    // Residuals of 5 and 3 along the path let 3 through and leave 2 and 0. The partners gain 3,
    // which lets a later path take the flow back.
    for (int edge : path) {
      edges_[edge].residual -= flow;
      edges_[edge ^ 1].residual += flow;
    }
    total += flow;
  }
  return total;
}

FloodLabels floodFillLabels(Plane<const uint8_t> mask, uint8_t value, int connectivity) {
  FloodLabels result{0, mask.width, std::vector<int>(mask.width * mask.height)};
  const auto isOpen = [&](int x, int y) {
    return mask.bounds().contains(x, y) && mask.at(x, y) == value && result.at(x, y) == 0;
  };
  for (int start = 0; start < mask.width * mask.height; ++start) {
    // Cells count in raster order: with width 5, start 7 is (2, 1).
    if (!isOpen(start % mask.width, start / mask.width)) continue;
    ++result.count;
    std::vector<std::pair<int, int>> pending{{start % mask.width, start / mask.width}};
    while (!pending.empty()) {
      const auto [x, y] = pending.back();
      pending.pop_back();
      // A cell can be pending several times, and neighbours are added unchecked, so those outside,
      // of another value or already labelled drop out here.
      if (!isOpen(x, y)) continue;
      result.labels[y * mask.width + x] = result.count;
      pending.insert(pending.end(), {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}});
      if (connectivity == 4) continue;
      pending.insert(pending.end(), {{x - 1, y - 1}, {x + 1, y - 1}, {x - 1, y + 1}, {x + 1, y + 1}});
    }
  }
  return result;
}

}  // namespace zelvorin::test
