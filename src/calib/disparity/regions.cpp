/*
 * Finds connected regions of equal disparity on the grid and overwrites the doubtful ones with a
 * neighbour's disparity. labelEqualRegions joins equal pixels in a disjoint set and numbers the
 * sets from 1. Statistics and adjacency, both indexed by label, then decide which regions are
 * unreliable, and fillFromNeighbours spreads values inwards from the others. The disparity plane
 * is written only in the last loop of fillFlaggedRegions, so a failure before it leaves the plane
 * as it was.
 */
#include "calib/disparity/regions.h"

#include <algorithm>
#include <climits>
#include <numeric>
#include <span>

namespace zelvorin::calib {
namespace {

constexpr uint32_t kMostLabelsToFill = 20000;  // a plane with more is noise
constexpr int kRangeMargin = 10;               // disparities this near an end of the range are usually mismatches
constexpr int kFlatVariance = 1999;

struct RegionInfo {
  int32_t value = 0;   // the whole disparity
  uint8_t scaled = 0;  // the fine disparity of the last pixel, until a neighbour's replaces it
  // Stays set after the filling, unlike awaitsFilling, so that the final loop still knows whose
  // pixels to rewrite.
  bool unreliable = false;
  bool awaitsFilling = false;
  int32_t count = 0;
  int64_t sumGrey = 0;
  int64_t sumGrey2 = 0;
  // Starts inside out, so that the first pixel sets all four sides.
  InclusiveRect box = {INT_MAX, INT_MAX, 0, 0};
};

// For each label, the labels that touch it, in ascending order.
class Adjacency {
 public:
  explicit Adjacency(MemHandle mem) : spans_(mem), neighbours_(mem) {}

  Status build(Plane<const uint32_t> labels, uint32_t labelCount) {
    RETURN_IF_FAILED(spans_.assign(labelCount, {}));
    // The first pass only counts, repeats included, because two labels may touch along several
    // stretches.
    forEachContact(labels, [&](uint32_t label, uint32_t) { ++spans_[label].count; });
    int64_t total = 0;
    for (Span& span : spans_) {
      span.first = total;
      // Counts of 2, 3 and 1 become the starts 0, 2 and 5. Each count returns to zero to serve as
      // the write position of the second pass.
      total += std::exchange(span.count, 0);
    }
    RETURN_IF_FAILED(neighbours_.allocate(total));
    forEachContact(labels, [&](uint32_t label, uint32_t other) {
      neighbours_[spans_[label].first + spans_[label].count++] = other;
    });
    for (Span& span : spans_) {
      uint32_t* first = neighbours_.data() + span.first;
      std::sort(first, first + span.count);
      // Dropping the repeats shortens the span but moves no other, so unused gaps stay between
      // them.
      span.count = std::unique(first, first + span.count) - first;
    }
    return Status::kOk;
  }

  std::span<const uint32_t> of(size_t label) const {
    return {neighbours_.data() + spans_[label].first, static_cast<size_t>(spans_[label].count)};
  }

 private:
  struct Span {
    int64_t first = 0;
    int64_t count = 0;
  };

  // Visits both sides of each straight stretch of border between two labels, once a stretch.
  template <typename Visit>
  static void forEachContact(Plane<const uint32_t> labels, const Visit& visit) {
    const auto touch = [&](const uint32_t* a, const uint32_t* b, ptrdiff_t back) {
      // `back` leads to the previous pair along the same border, and 0 means that there is none.
      // If that pair has the same two labels, the stretch has been visited already: a straight
      // border of five pixels gives one visit to each side.
      if (*a == *b || (back != 0 && a[-back] == *a && b[-back] == *b)) return;
      visit(*a, *b);
      visit(*b, *a);
    };
    for (int y = 0; y < labels.height; ++y) {
      for (int x = 0; x < labels.width; ++x) {
        const uint32_t* here = labels.row(y) + x;
        if (x > 0) touch(here, here - 1, y > 0 ? labels.stride : 0);
        if (y > 0) touch(here, here - labels.stride, x > 0 ? 1 : 0);
      }
    }
  }

  Buffer<Span> spans_;
  Buffer<uint32_t> neighbours_;
};

void gatherStatistics(Plane<const uint32_t> labels, Plane<const uint8_t> gray, Plane<const uint8_t> disparity,
                      Plane<const uint8_t> index, std::span<RegionInfo> regions) {
  for (int y = 0; y < labels.height; ++y) {
    for (int x = 0; x < labels.width; ++x) {
      RegionInfo& region = regions[labels.row(y)[x]];
      const int shade = gray.row(y)[x];
      region.value = index.row(y)[x];
      region.scaled = disparity.row(y)[x];
      ++region.count;
      region.sumGrey += shade;
      region.sumGrey2 += shade * shade;
      // Rows come in ascending order, so the current one is always the lowest so far.
      region.box = {std::min(region.box.left, x), std::min(region.box.top, y), std::max(region.box.right, x), y};
    }
  }
}

bool isUnreliable(const RegionInfo& region, size_t neighbourCount, int pixelCount, int disparityCount) {
  // On a grid of 320 by 240, tiny means fewer than 153 pixels and small fewer than 768.
  const bool tiny = region.count < pixelCount / 500;
  const bool small = region.count < pixelCount / 100;
  if ((neighbourCount <= 2 && tiny) || (neighbourCount <= 1 && small)) return true;
  // With 64 disparities the values 10 to 54 pass.
  if (region.value < kRangeMargin || region.value > disparityCount - kRangeMargin) return true;

  // Dividing by count + 1 only approximates the variance: 99 pixels of shade 100 give a mean of 99
  // and a result of 9900 - 9801 = 99.
  const int64_t mean = region.sumGrey / (region.count + 1);
  const bool flat = region.sumGrey2 / (region.count + 1) - mean * mean <= kFlatVariance;
  // More than 80 percent of the box must belong to the region: a box of 100 pixels needs at least
  // 81.
  const bool compact = int64_t{8} * region.box.width() * region.box.height() < int64_t{10} * region.count;
  return small && flat && compact;
}

// A region that has just been filled serves those after it in the same pass.
void fillFromNeighbours(std::span<RegionInfo> regions, const Adjacency& adjacency) {
  // Passes repeat until one fills nothing, and each earlier one clears at least one flag, so the
  // loop ends. If label 1 touches only 2, and 2 also touches a reliable 3, the first pass fills 2
  // and the second fills 1. Regions with no path to a reliable one keep their own values.
  for (bool filledAny = true; std::exchange(filledAny, false);) {
    for (size_t label = 1; label < regions.size(); ++label) {
      RegionInfo& region = regions[label];
      if (!region.awaitsFilling) continue;
      // The neighbours are sorted, so the lowest label that has a value wins.
      for (const uint32_t neighbour : adjacency.of(label)) {
        if (regions[neighbour].awaitsFilling) continue;
        region.value = regions[neighbour].value;
        region.scaled = regions[neighbour].scaled;
        region.awaitsFilling = false;
        filledAny = true;
        break;
      }
    }
  }
}

}  // namespace

Status disjointSetInit(MemHandle mem, DisjointSet& set, int32_t count) {
  set = {Buffer<DisjointSet::Node>(mem)};
  RETURN_IF_FAILED(set.nodes.allocate(count));
  for (int32_t i = 0; i < count; ++i) set.nodes[i] = {0, i, 1};
  set.setCount = count;
  return Status::kOk;
}

int32_t disjointSetFind(DisjointSet& set, int32_t node) {
  int32_t root = node;
  while (set.nodes[root].parent != root) root = set.nodes[root].parent;
  // Shortens the path of this node only; the nodes between keep their parents.
  set.nodes[node].parent = root;
  return root;
}

// Both arguments must be roots, and different ones, or the size and the set count would go wrong.
// The lower rank goes under the higher, which keeps the trees shallow; only a tie adds a level.
void disjointSetUnite(DisjointSet& set, int32_t rootA, int32_t rootB) {
  if (set.nodes[rootA].rank > set.nodes[rootB].rank) std::swap(rootA, rootB);
  DisjointSet::Node& child = set.nodes[rootA];
  DisjointSet::Node& parent = set.nodes[rootB];
  child.parent = rootB;
  parent.size += child.size;
  if (child.rank == parent.rank) ++parent.rank;
  --set.setCount;
}

// Returns 0 only when memory runs out, since even an empty plane gives 1.
uint32_t labelEqualRegions(MemHandle mem, Plane<const uint8_t> values, Plane<uint32_t> labels) {
  const int width = values.width;
  DisjointSet set;
  Buffer<uint32_t> labelOfRoot(mem);
  if (failed(labelOfRoot.assign(int64_t{width} * values.height, 0))) return 0;
  if (failed(disjointSetInit(mem, set, labelOfRoot.count()))) return 0;

  const auto link = [&](int32_t a, int32_t b) {
    const int32_t rootA = disjointSetFind(set, a);
    const int32_t rootB = disjointSetFind(set, b);
    if (rootA != rootB) disjointSetUnite(set, rootA, rootB);
  };
  for (int y = 0; y < values.height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t* here = values.row(y) + x;
      const int32_t node = y * width + x;
      // Looking left and up is enough, because every adjacent pair is met from its right or lower
      // pixel.
      const bool likeLeft = x > 0 && here[-1] == *here;
      const bool likeAbove = y > 0 && here[-values.stride] == *here;
      if (likeLeft) link(node, node - 1);
      // Inside a region, the pixels on the left have already made this link.
      if (likeAbove && !(likeLeft && here[-values.stride - 1] == *here)) link(node, node - width);
    }
  }

  uint32_t next = 1;
  for (int y = 0; y < values.height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The label is kept at the root, so regions are numbered by their first pixel in row order,
      // whichever node became the root.
      uint32_t& label = labelOfRoot[disjointSetFind(set, y * width + x)];
      // Once the last label is reached, all further regions share it.
      if (label == 0) label = std::exchange(next, std::min(next + 1, kLastRegionLabel));
      labels.row(y)[x] = label;
    }
  }
  return next;
}

Status fillFlaggedRegions(MemHandle mem, Plane<const uint8_t> gray, Plane<uint8_t> disparity,
                          Plane<const uint8_t> index, int disparityCount, Plane<uint8_t> regionImage) {
  PlaneBuffer<uint32_t> labels(mem);
  RETURN_IF_FAILED(labels.allocate(index.width, index.height));
  const uint32_t labelCount = labelEqualRegions(mem, index, labels.view());  // counts the unused label 0
  if (labelCount == 0) return Status::kOutOfMemory;
  if (labelCount > kMostLabelsToFill) return Status::kOk;

  fillPlane(regionImage, 0);
  Buffer<RegionInfo> regions(mem);
  Adjacency adjacency(mem);
  RETURN_IF_FAILED(regions.assign(labelCount, {}));
  RETURN_IF_FAILED(adjacency.build(labels.view(), labelCount));
  gatherStatistics(labels.view(), gray, disparity, index, regions);
  for (uint32_t label = 1; label < labelCount; ++label) {
    RegionInfo& region = regions[label];
    region.unreliable = isUnreliable(region, adjacency.of(label).size(), index.width * index.height, disparityCount);
    region.awaitsFilling = region.unreliable;
  }
  fillFromNeighbours(regions, adjacency);

  for (int y = 0; y < index.height; ++y) {
    for (int x = 0; x < index.width; ++x) {
      const RegionInfo& region = regions[labels.row(y)[x]];
      // The whole region gets one value. If it found no source, that is the fine disparity of its
      // own last pixel.
      if (region.unreliable) disparity.row(y)[x] = region.scaled;
    }
  }
  return Status::kOk;
}

}  // namespace zelvorin::calib
