/*
 * Settles a rough mask by building a grid graph, running the flow and reading the sides of the cut
 * back as a mask. Terminal links come from the masks and pixel links from the image differences,
 * and both must be in place before the flow runs. The scaled variant shrinks all inputs to one
 * size, cuts there and enlarges the answer into the output last, after the rough mask has been
 * read.
 */
#include "fusion/masks/graph_cut.h"

#include <algorithm>

#include "align/resize/decimate.h"
#include "align/resize/nearest.h"
#include "fusion/masks/grid_graph.h"
#include "runtime/planar_image.h"

namespace zelvorin::fusion {
namespace {

// Both are far more than a pixel's four links can carry, so a decided pixel never changes sides.
constexpr uint32_t kSourceCapacity = 1 << 26;
// Half the source's and not equal to it, because addTerminalLinks ties nothing when both
// capacities match. A pixel set in the source mask and clear in the sink mask goes to the source,
// with 2^26 - 2^25 = 2^25.
constexpr uint32_t kSinkCapacity = 1 << 25;
// The link between two pixels at which the images agree.
constexpr int kFullLink = 1 << 16;
constexpr int kClearBorder = 2;

void linkTerminals(GridGraph& graph, ConstMask sourceMask, ConstMask sinkMask) {
  for (int y = 0; y < sourceMask.height; ++y) {
    for (int x = 0; x < sourceMask.width; ++x) {
      addTerminalLinks(graph, graph.nodeAt(x, y), sourceMask.at(x, y) == kMaskSet ? kSourceCapacity : 0,
                       sinkMask.at(x, y) == kMaskClear ? kSinkCapacity : 0);
    }
  }
}

void linkNeighbours(GridGraph& graph, Plane<const uint8_t> a, Plane<const uint8_t> b) {
  const auto squaredDifference = [&](int x, int y) {
    const int difference = a.at(x, y) - b.at(x, y);
    return difference * difference;
  };
  for (int y = 1; y < a.height - 1; ++y) {
    for (int x = 1; x < a.width - 1; ++x) {
      // Differences of 100 here and 50 beside leave a link of 65536 - 10000 - 2500 = 53036.
      const int remaining = kFullLink - squaredDifference(x, y);
      // The starkest differences still leave a link, the cheapest there is.
      const int down = std::max(remaining - squaredDifference(x, y + 1), 1);
      const int right = std::max(remaining - squaredDifference(x + 1, y), 1);
      addNeighbourLinks(graph, graph.nodeAt(x, y), LinkKind::kDown, down, down);
      addNeighbourLinks(graph, graph.nodeAt(x, y), LinkKind::kRight, right, right);
    }
  }
}

void reduceRoughMask(const PlanarImage& rough, const PlanarImage& reduced, const InclusiveRect& covered, int factor) {
  if (factor == 1) {
    copyPlane(rough.luma(), reduced.luma());
  } else if (factor == 3) {
    align::maskReduce3x3(rough, reduced, covered);
  } else {
    // Nearest sampling keeps the exact values 0 and 255 that linkTerminals looks for; averaged
    // edges would count as undecided.
    align::resizeNearestParallel(rough, nullptr, reduced);
  }
}

}  // namespace

Status graphCutSeamMask(MemHandle mem, Plane<const uint8_t> a, Plane<const uint8_t> b, ConstMask sourceMask,
                        ConstMask sinkMask, Mask out) {
  GridGraph graph;
  RETURN_IF_FAILED(createGridGraph(graph, mem, a.width, a.height));
  linkTerminals(graph, sourceMask, sinkMask);
  linkNeighbours(graph, a, b);
  maxFlow(graph);
  fillPlane(out, kMaskClear);
  for (int y = kClearBorder; y < out.height - kClearBorder; ++y) {
    for (int x = kClearBorder; x < out.width - kClearBorder; ++x) {
      // Undecided pixels that cannot reach the sink count as set, even those the source does not
      // reach either.
      out.at(x, y) = setIf(!isSinkSide(graph, graph.nodeAt(x, y)));
    }
  }
  return Status::kOk;
}

Status graphCutSeamMaskScaled(MemHandle mem, Plane<uint8_t> a, Plane<uint8_t> b, Mask rough, Mask out, int factor) {
  if (factor < 1) return Status::kBadArgument;
  // 1000 pixels at factor 3 give 333, trimmed to 330. A length below 2 * factor * factor, here 18,
  // becomes 0 and leads to a clear mask.
  const auto reduce = [factor](int length) { return length / factor / (2 * factor) * (2 * factor); };
  const int width = reduce(a.width);
  const int height = reduce(a.height);
  if (width == 0 || height == 0) {
    fillPlane(out, kMaskClear);
    return Status::kOk;
  }
  OwnedImage reducedA, reducedB, reducedRough, cut;
  for (OwnedImage* image : {&reducedA, &reducedB, &reducedRough, &cut}) {
    RETURN_IF_FAILED(image->create(width, height, ZQ_COLOR_FMT_GRAY, mem));
  }
  // Both ends are inclusive: 330 reduced pixels at factor 3 stand for 0 to 989.
  const InclusiveRect covered{0, 0, width * factor - 1, height * factor - 1};
  RETURN_IF_FAILED(align::decimateParallel(grayImageOver(a), *reducedA, &covered, factor));
  RETURN_IF_FAILED(align::decimateParallel(grayImageOver(b), *reducedB, &covered, factor));
  reduceRoughMask(grayImageOver(rough), *reducedRough, covered, factor);
  const ConstMask terminals = reducedRough->luma();
  RETURN_IF_FAILED(graphCutSeamMask(mem, reducedA->luma(), reducedB->luma(), terminals, terminals, cut->luma()));
  align::resizeNearestParallel(*cut, nullptr, grayImageOver(out));
  return Status::kOk;
}

}  // namespace zelvorin::fusion
