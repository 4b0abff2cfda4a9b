#include "facemask/segment/face_graph.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

#include "facemask/core/histogram.h"
#include "facemask/core/mask_math.h"
#include "facemask/ops/colour/colour_stats.h"
#include "facemask/ops/pixels.h"
#include "facemask/segment/max_flow.h"

namespace zelvorin::facemask {
namespace {

// Capacities are costs in this fixed point.
constexpr int kCapacityShift = 16;

// The cost of cutting between two neighbours of the same colour.
struct Smoothness {
  int32_t ofLuma;    // in a kPacked422 image, where only the luma is compared
  int32_t ofColour;  // in one of three-byte pixels
};
constexpr Smoothness kFaceSmoothness = {450 << kCapacityShift, 2250 << kCapacityShift};
constexpr Smoothness kTrimapSmoothness = {50 << kCapacityShift, 150 << kCapacityShift};

// What a pixel is worth as face for having the mean colour, and for having the most frequent one.
constexpr int kGainShift = 24;
constexpr int32_t kDistanceGain = 10 << kGainShift;
constexpr int32_t kHistogramGain422 = 20 << kGainShift;
constexpr int32_t kHistogramGainBgr = 10 << kGainShift;

// The cost of calling a pixel face is a fifth its distance from the mean colour and four fifths its rarity.
constexpr int64_t kDistanceShareQ16 = 0x3333;
constexpr int64_t kRarityShareQ16 = 0xCCCC;
constexpr int kEmptyBinCost = 15;

constexpr int kSeedBonus = 100;
constexpr int kOutsidePriorCostBgr = 50;

constexpr BinCounts kBins422 = {8, 32, 32};
constexpr BinCounts kBinsBgr = {16, 16, 16};
constexpr int kTrimapLevels422 = 32;

struct LabelCosts {
  int64_t asBackground = 0;  // the capacity from the source
  int64_t asFace = 0;        // the capacity to the sink
};

// The negative logarithm of a bin's share of a total, rounded.
int rarity(int64_t bin, float lnTotal) {
  return bin == 0 ? kEmptyBinCost : truncateTo(double{lnTotal - maskLnInt(bin)} + 0.5);
}

// The odd last column of a kPacked422 image is a pixel like any other here, though the conversions leave it zero.
Colour colourAt(const FaceMaskImage& image, int x, int y) {
  return image.format == MaskFormat::kPacked422 ? colourAt422(image.row(y), x) : colourAt24(image.row(y), x);
}

// Fills an empty graph that is known to have room. It leaves what maskFlowAddNode, maskFlowAddTWeights and
// maskFlowAddEdge would, but their checks and their reading back of what was just written cost as much as the search.
class GraphWriter {
 public:
  explicit GraphWriter(MaskFlowGraph& graph) : graph_(graph), nodes_(graph.nodes), edges_(graph.edges) {}

  void addNode(LabelCosts costs) {
    const int64_t fromSource = costs.asBackground << kCapacityShift;
    const int64_t toSink = costs.asFace << kCapacityShift;
    nodes_[nodeCount_++] = {.residual = fromSource - toSink};
    flow_ += std::min(fromSource, toSink);
  }

  void tie(int32_t from, int32_t to, int64_t weight) {
    addEdge(from, to, weight);
    addEdge(to, from, weight);
  }

  void finish() const {
    graph_.nodeCount = nodeCount_;
    graph_.edgeCount = edgeCount_;
    graph_.flow = flow_;
  }

 private:
  void addEdge(int32_t from, int32_t to, int64_t capacity) {
    edges_[edgeCount_] = {static_cast<uint32_t>(to), std::exchange(nodes_[from].firstEdge, edgeCount_), capacity};
    ++edgeCount_;
  }

  MaskFlowGraph& graph_;
  MaskFlowNode* nodes_;
  MaskFlowEdge* edges_;
  int32_t nodeCount_ = 0;
  int32_t edgeCount_ = 0;
  int64_t flow_ = 0;
};

// Whether the edges that run along the last row and the last column can carry flow.
enum class LastLines { kTied, kLoose };

// Ties every node to those below it and to its right. nodeAt(x, y) is negative for a pixel without a node.
// weightBetween takes the first bytes of two pixels.
template <int kPixelBytes, typename NodeAt, typename WeightBetween>
void tieNeighbours(GraphWriter& graph, const FaceMaskImage& image, LastLines lastLines, NodeAt nodeAt,
                   WeightBetween weightBetween) {
  const int width = image.width;
  for (int y = 0; y < image.height && width > 0; ++y) {
    const bool hasBelow = y + 1 < image.height;
    const uint8_t* row = image.row(y);
    const uint8_t* rowBelow = hasBelow ? image.row(y + 1) : nullptr;
    for (int x = 0; x < width; ++x) {
      const int32_t node = nodeAt(x, y);
      if (node < 0) continue;
      const uint8_t* pixel = row + kPixelBytes * x;
      const bool hasRight = x + 1 < width;
      const bool tied = lastLines == LastLines::kTied || (hasBelow && hasRight);
      const auto tieTo = [&](int32_t other, const uint8_t* otherPixel) {
        if (other >= 0) graph.tie(node, other, tied ? weightBetween(pixel, otherPixel) : 0);
      };
      if (hasBelow) tieTo(nodeAt(x, y + 1), rowBelow + kPixelBytes * x);
      if (hasRight) tieTo(nodeAt(x + 1, y), pixel + kPixelBytes);
    }
  }
}

template <typename NodeAt>
void addNeighbourEdges(GraphWriter& graph, const FaceMaskImage& image, Smoothness smoothness, LastLines lastLines,
                       NodeAt nodeAt) {
  if (image.format != MaskFormat::kPacked422) {
    return tieNeighbours<3>(graph, image, lastLines, nodeAt, [smoothness](const uint8_t* a, const uint8_t* b) {
      return smoothness.ofColour / (squaredDistance(colourAt24(a, 0), colourAt24(b, 0)) + 1);
    });
  }
  std::array<int32_t, 256> weightOfStep;
  for (int step = 0; step < 256; ++step) weightOfStep[step] = smoothness.ofLuma / (step * step + 1);
  tieNeighbours<2>(graph, image, lastLines, nodeAt,
                   [&](const uint8_t* a, const uint8_t* b) { return weightOfStep[std::abs(*a - *b)]; });
}

uint8_t labelOf(const MaskFlowNode& node) { return node.onSinkSide ? kBackground : kFace; }

// The face's colours, as a Gaussian over the sure pixels of the prior and as a histogram weighted by all of it.
class FaceColourModel {
 public:
  explicit FaceColourModel(MemHandle mem) : mem_(mem), histogram_(mem) {}

  MaskStatus learn(const FaceMaskImage& image, const MaskMatrix& prior) {
    paired_ = image.format == MaskFormat::kPacked422;
    ColourStats stats;
    RETURN_IF_FAILED(maskedColourStats(&image, &prior, &stats));
    tabulateDistances(stats);

    histogram_->counts = paired_ ? kBins422 : kBinsBgr;
    RETURN_IF_FAILED(allocColorHistogram(mem_, histogram_.get()));
    // Nothing reads the background's histogram, so it has the size zero, which takes no time to fill.
    int64_t unusedBin = 0;
    ColorHistogram background = {.bins = &unusedBin};
    const auto fill = paired_ ? fillHistogramsByWeight : fillHistogramsByWeightBgr;
    RETURN_IF_FAILED(fill(&image, &prior, histogram_.get(), &background));

    const int64_t level = histogram_->level;
    if (level == 0) return paired_ ? MaskStatus::kDegenerate : MaskStatus::kOk;
    lnLevel_ = maskLnInt(level);
    gainPerCount_ = (paired_ ? kHistogramGain422 : kHistogramGainBgr) / level;
    return MaskStatus::kOk;
  }

  LabelCosts costsOf(Colour colour, int prior, int32_t shapeDistance) const {
    const int64_t distanceQ16 = distanceQ16_[0][colour.c0] + distanceQ16_[1][colour.c1] + distanceQ16_[2][colour.c2];
    const int64_t bin = histogram_->bins[paired_ ? binIndex(colour, kBins422) : binIndex(colour, kBinsBgr)];
    const int64_t unlikeness =
        ((distanceQ16 >> 17) * kDistanceShareQ16 + rarity(bin, lnLevel_) * kRarityShareQ16) >> 16;
    const int64_t likeness =
        (kDistanceGain / (static_cast<int32_t>(distanceQ16 >> 16) + 1) + bin * gainPerCount_) >> kGainShift;

    if (paired_) {
      const int64_t outsideShape = shapeDistance > 0 ? truncateTo<int64_t>(2 * static_cast<float>(shapeDistance)) : 0;
      return {likeness + ((prior * kSeedBonus) >> 8), unlikeness + outsideShape};
    }
    if (prior == kBackground) return {0, unlikeness + kOutsidePriorCostBgr};
    return {likeness + (prior == kFace ? kSeedBonus : 0), unlikeness};
  }

 private:
  void tabulateDistances(const ColourStats& stats) {
    for (int channel = 0; channel < 3; ++channel) {
      const int64_t precisionQ16 = 65536 / (stats.variance[channel] + 1);
      for (int value = 0; value < 256; ++value) {
        distanceQ16_[channel][value] = square(value - stats.mean[channel]) * precisionQ16;
      }
    }
  }

  MemHandle mem_;
  bool paired_ = false;
  int64_t distanceQ16_[3][256] = {};  // by channel and value: the squared deviation over the variance
  OwnedHistogram histogram_;
  float lnLevel_ = 0;
  int64_t gainPerCount_ = 0;
};

MaskStatus checkCut(const FaceMaskImage* image, const MaskMatrix* input, const MaskMatrix* output) {
  if (image == nullptr || input == nullptr || output == nullptr) return MaskStatus::kNullArgument;
  if (image->format != MaskFormat::kPacked422 && !isPacked24(image->format)) return MaskStatus::kUnsupportedFormat;
  return sameSize(*input, *image) && sameSize(*output, *image) ? MaskStatus::kOk : MaskStatus::kBadValue;
}

// Numbers the undecided pixels in raster order and gives the others -1. Returns how many there are.
int32_t numberUndecided(const MaskMatrix& trimap, Plane<int32_t> nodes) {
  int32_t count = 0;
  for (int y = 0; y < trimap.height; ++y) {
    for (int x = 0; x < trimap.width; ++x) nodes.at(x, y) = trimap.row(y)[x] == kUndecided ? count++ : -1;
  }
  return count;
}

}  // namespace

MaskStatus buildFaceGraph(MemHandle mem, const FaceMaskImage* image, const MaskMatrix* prior, MaskMatrix* output,
                          const MaskMatrix* distance) {
  RETURN_IF_FAILED(checkCut(image, prior, output));
  if (distance != nullptr && distance->bounds() != image->bounds()) return MaskStatus::kBadValue;
  FaceColourModel model(mem);
  RETURN_IF_FAILED(model.learn(*image, *prior));

  const int width = image->width;
  const int64_t pixels = int64_t{width} * image->height;
  const int64_t requestedNodes = pixels + 10;
  if (requestedNodes > kMaxFlowNodes) return MaskStatus::kGraphTooLarge;
  OwnedFlowGraph graph(mem);
  RETURN_IF_FAILED(allocMaskFlowGraph(mem, graph.get(), requestedNodes, 4 * pixels));
  GraphWriter writer(*graph);
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int32_t shapeDistance = distance != nullptr ? distance->row<int32_t>(y)[x] : 0;
      writer.addNode(model.costsOf(colourAt(*image, x, y), prior->row(y)[x], shapeDistance));
    }
  }
  const auto nodeAt = [width](int x, int y) { return y * width + x; };
  const LastLines lastLines = image->format == MaskFormat::kPacked422 ? LastLines::kLoose : LastLines::kTied;
  addNeighbourEdges(writer, *image, kFaceSmoothness, lastLines, nodeAt);
  writer.finish();

  RETURN_IF_FAILED(maskMaxFlow(mem, graph.get()));
  for (int y = 0; y < image->height; ++y) {
    std::transform(graph->nodes + nodeAt(0, y), graph->nodes + nodeAt(width, y), output->row(y), labelOf);
  }
  return MaskStatus::kOk;
}

MaskStatus buildTrimapGraph(MemHandle mem, const FaceMaskImage* image, const MaskMatrix* trimap,
                            const LabelCubeHistograms* histograms, MaskMatrix* output) {
  RETURN_IF_FAILED(checkCut(image, trimap, output));
  if (histograms == nullptr || histograms->faceBins == nullptr || histograms->backgroundBins == nullptr) {
    return MaskStatus::kNullArgument;
  }
  const int levels = histograms->levels;
  if (levels < 1 || (image->format == MaskFormat::kPacked422 && levels != kTrimapLevels422))
    return MaskStatus::kBadValue;

  PlaneBuffer<int32_t> nodeMap(mem);
  RETURN_IF_FAILED(allocated(nodeMap.allocate(image->width, image->height)));
  const int64_t undecided = numberUndecided(*trimap, nodeMap.view());
  const auto nodeAt = [&nodeMap](int x, int y) { return nodeMap.row(y)[x]; };
  OwnedFlowGraph graph(mem);
  RETURN_IF_FAILED(allocMaskFlowGraph(mem, graph.get(), undecided + 50, 4 * undecided + 50));

  GraphWriter writer(*graph);
  const float lnFaceCount = maskLnInt(histograms->faceCount);
  const float lnBackgroundCount = maskLnInt(histograms->backgroundCount);
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      if (nodeAt(x, y) < 0) continue;
      const int bin = histograms->indexOf(colourAt(*image, x, y));
      writer.addNode(
          {rarity(histograms->backgroundBins[bin], lnBackgroundCount), rarity(histograms->faceBins[bin], lnFaceCount)});
    }
  }
  addNeighbourEdges(writer, *image, kTrimapSmoothness, LastLines::kLoose, nodeAt);
  writer.finish();

  RETURN_IF_FAILED(maskMaxFlow(mem, graph.get()));
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      const uint8_t decided = trimap->row(y)[x] == kFace ? kFace : kBackground;
      output->row(y)[x] = nodeAt(x, y) < 0 ? decided : labelOf(graph->nodes[nodeAt(x, y)]);
    }
  }
  return MaskStatus::kOk;
}

}  // namespace zelvorin::facemask
