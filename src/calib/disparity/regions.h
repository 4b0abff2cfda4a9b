// Regions of equal disparity, and the repair of those that cannot be trusted.
#pragma once

#include <cstdint>

#include "runtime/memory.h"

namespace zelvorin::calib {

struct DisjointSet {
  struct Node {
    int32_t rank;
    int32_t parent;
    int32_t size;  // of the set, in its root
  };

  Buffer<Node> nodes;
  int32_t setCount = 0;
};

// Makes `count` sets of one node each.
Status disjointSetInit(MemHandle mem, DisjointSet& set, int32_t count);
// The root of a node's set. That node, and no other, then points straight at it.
int32_t disjointSetFind(DisjointSet& set, int32_t node);
// Joins the sets of two different roots.
void disjointSetUnite(DisjointSet& set, int32_t rootA, int32_t rootB);
inline void disjointSetFree(DisjointSet& set) { set.nodes.reset(); }

// All regions from this one on share its label.
constexpr uint32_t kLastRegionLabel = 99998;

// Numbers the 4-connected regions of equal value from 1, in raster order of their first pixels. Returns the next free
// label, or 0 when there is no room.
uint32_t labelEqualRegions(MemHandle mem, Plane<const uint8_t> values, Plane<uint32_t> labels);

// Cuts `index`, the whole disparities from 0 to disparityCount - 1, into regions, and gives each unreliable one the
// `disparity` of a reliable neighbour. Unreliable is small and isolated, near an end of the range, or small, compact
// and flat in `gray`. `regionImage`, which may be empty, is cleared. Nothing changes with 20000 regions or more, nor
// does `disparity` after a failure.
Status fillFlaggedRegions(MemHandle mem, Plane<const uint8_t> gray, Plane<uint8_t> disparity,
                          Plane<const uint8_t> index, int disparityCount, Plane<uint8_t> regionImage);

}  // namespace zelvorin::calib
