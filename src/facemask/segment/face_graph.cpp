#include "facemask/segment/face_graph.h"

#include <algorithm>
#include <array>
#include <numeric>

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

int32_t neighbourWeight(const FaceMaskImage& image, Smoothness smoothness, Colour a, Colour b) {
  if (image.format == MaskFormat::kPacked422) return smoothness.ofLuma / (squaredDistance({a.c0}, {b.c0}) + 1);
  return smoothness.ofColour / (squaredDistance(a, b) + 1);
}

MaskStatus addPixelNode(MaskFlowGraph& graph, LabelCosts costs) {
  const int32_t node = maskFlowAddNode(&graph);
  if (node < 0) return MaskStatus::kGraphTooLarge;
  return maskFlowAddTWeights(&graph, node, costs.asBackground << kCapacityShift, costs.asFace << kCapacityShift);
}

// Whether the edges that run along the last row and the last column can carry flow.
enum class LastLines { kTied, kLoose };

// Ties every node to those below it and to its right. nodeAt(x, y) is negative for a pixel without a node.
template <typename NodeAt>
MaskStatus addNeighbourEdges(MaskFlowGraph& graph, const FaceMaskImage& image, Smoothness smoothness,
                             LastLines lastLines, NodeAt nodeAt) {
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const int32_t node = nodeAt(x, y);
      if (node < 0) continue;
      const Colour colour = colourAt(image, x, y);
      const bool hasBelow = y + 1 < image.height;
      const bool hasRight = x + 1 < image.width;
      const bool tied = lastLines == LastLines::kTied || (hasBelow && hasRight);
      const auto tieTo = [&](int otherX, int otherY) {
        const int32_t other = nodeAt(otherX, otherY);
        if (other < 0) return MaskStatus::kOk;
        const int64_t weight = tied ? neighbourWeight(image, smoothness, colour, colourAt(image, otherX, otherY)) : 0;
        return maskFlowAddEdge(&graph, node, other, weight, weight);
      };
      if (hasBelow) RETURN_IF_FAILED(tieTo(x, y + 1));
      if (hasRight) RETURN_IF_FAILED(tieTo(x + 1, y));
    }
  }
  return MaskStatus::kOk;
}

uint8_t labelOf(const MaskFlowNode& node) { return node.onSinkSide ? kBackground : kFace; }

// The face's colours, as a Gaussian over the sure pixels of the prior and as a histogram weighted by all of it.
class FaceColourModel {
 public:
  explicit FaceColourModel(MemHandle mem) : mem_(mem), histogram_(mem) {}

  MaskStatus learn(const FaceMaskImage& image, const MaskMatrix& prior) {
    paired_ = image.format == MaskFormat::kPacked422;
    RETURN_IF_FAILED(maskedColourStats(&image, &prior, &stats_));
    for (int channel = 0; channel < 3; ++channel) precisionQ16_[channel] = 65536 / (stats_.variance[channel] + 1);

    OwnedHistogram background(mem_);
    histogram_->counts = background->counts = paired_ ? kBins422 : kBinsBgr;
    RETURN_IF_FAILED(allocColorHistogram(mem_, histogram_.get()));
    RETURN_IF_FAILED(allocColorHistogram(mem_, background.get()));
    const auto fill = paired_ ? fillHistogramsByWeight : fillHistogramsByWeightBgr;
    RETURN_IF_FAILED(fill(&image, &prior, histogram_.get(), background.get()));

    const int64_t level = histogram_->level;
    if (level == 0) return paired_ ? MaskStatus::kDegenerate : MaskStatus::kOk;
    lnLevel_ = maskLnInt(level);
    gainPerCount_ = (paired_ ? kHistogramGain422 : kHistogramGainBgr) / level;
    return MaskStatus::kOk;
  }

  LabelCosts costsOf(Colour colour, int prior, int32_t shapeDistance) const {
    const std::array<int64_t, 3> squares = stats_.squaredDeviations(colour);
    const int64_t distanceQ16 = std::inner_product(squares.begin(), squares.end(), precisionQ16_.begin(), int64_t{0});
    const int64_t bin = histogram_->at(colour);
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
  MemHandle mem_;
  bool paired_ = false;
  ColourStats stats_;
  std::array<int64_t, 3> precisionQ16_ = {};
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
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int32_t shapeDistance = distance != nullptr ? distance->row<int32_t>(y)[x] : 0;
      RETURN_IF_FAILED(addPixelNode(*graph, model.costsOf(colourAt(*image, x, y), prior->row(y)[x], shapeDistance)));
    }
  }
  const auto nodeAt = [width](int x, int y) { return y * width + x; };
  const LastLines lastLines = image->format == MaskFormat::kPacked422 ? LastLines::kLoose : LastLines::kTied;
  RETURN_IF_FAILED(addNeighbourEdges(*graph, *image, kFaceSmoothness, lastLines, nodeAt));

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

  const float lnFaceCount = maskLnInt(histograms->faceCount);
  const float lnBackgroundCount = maskLnInt(histograms->backgroundCount);
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      if (nodeAt(x, y) < 0) continue;
      const int bin = histograms->indexOf(colourAt(*image, x, y));
      RETURN_IF_FAILED(addPixelNode(*graph, {rarity(histograms->backgroundBins[bin], lnBackgroundCount),
                                             rarity(histograms->faceBins[bin], lnFaceCount)}));
    }
  }
  RETURN_IF_FAILED(addNeighbourEdges(*graph, *image, kTrimapSmoothness, LastLines::kLoose, nodeAt));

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
