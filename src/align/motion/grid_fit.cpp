/*
 * Turns the accepted pairs of a MatchList into a displacement per grid vertex: a mean weighted by
 * distance and by how alike the guide image is at the pair and at the vertex. The accepted pairs
 * are first packed into pairs_, which the rows then only read. A row places its vertices, sums and
 * stores the means, touching only its own row of the vertices and the grids, so bands do not
 * depend on each other. The pairs' mean motion decides the status last, after the grid has been
 * written.
 */
#include <algorithm>
#include <array>
#include <cmath>

#include "align/motion/grid_motion.h"
#include "runtime/bands.h"
#include "runtime/numeric.h"
#include "runtime/wide_vectors.h"

namespace zelvorin::align {
namespace {

// A pair's weight halves at the square root of this many pixels from the vertex.
constexpr float kFalloffSquaredPixels = 128;

// With cell lists a vertex hears only the first so many pairs that lie within reach on both axes.
constexpr int kReachPixels = 256;
constexpr int kMaxPairsPerVertex = 699;

// Sums run in this many interleaved lanes: they vectorise, and still round alike on every processor.
constexpr int kLanes = 8;

// A position in the frame and the guide image's level there.
struct Site {
  float x;
  float y;
  float level;
};

struct Vertex {
  Site site{};
  float weight = 0;  // this and the weighted motions are sums over the pairs
  float motionX = 0;
  float motionY = 0;
  // Compared with the cap in sumNearPairs alone; in sumAllPairs a whole lane counts as one.
  int pairs = 0;

  void add(float pairWeight, float weightedX, float weightedY) {
    weight += pairWeight;
    motionX += weightedX;
    motionY += weightedY;
    ++pairs;
  }
};

class GridFit {
 public:
  // A limit of 20 gives a level range of 40. The floor of 1 avoids a division by zero: with a
  // limit of 0, only equal levels have any pull. The list and the settings are held by reference
  // and must outlive the fit.
  GridFit(MemHandle mem, MatchList& list, const GridFitSettings& settings)
      : list_(list),
        settings_(settings),
        guideScaleX_(static_cast<float>(settings.guideImage.width) / settings.width),
        guideScaleY_(static_cast<float>(settings.guideImage.height) / settings.height),
        levelRange_(std::max(2.0f * settings.intensityLimit, 1.0f)),
        pairs_(mem),
        vertices_(mem) {}

  Status run() {
    RETURN_IF_FAILED(gatherAcceptedPairs());
    RETURN_IF_FAILED(vertices_.allocate(list_.gridCols, list_.gridRows));
    runBands({0, list_.gridRows}, [&](RowRange band) {
      for (int row = band.begin; row < band.end; ++row) {
        placeVertices(row);
        if (settings_.mode == GridFitMode::kAllPoints) {
          withWideVectors([&] { sumAllPairs(row); });
        } else {
          sumNearPairs(row);
        }
        storeMeans(row);
      }
    });
    return Status::kOk;
  }

 private:
  // The rows of pairs_.
  enum PairField { kX, kY, kLevel, kMotionX, kMotionY, kFieldCount };

  // A pair's position is its reference point minus its displacement. With a coordinate scale of 2,
  // refX 100 and dispX 4 are stored as position 192 and motion 8, so the grid comes out in scaled
  // units too.
  Status gatherAcceptedPairs() {
    RETURN_IF_FAILED(pairs_.allocate(list_.count, kFieldCount));
    const auto scale = static_cast<float>(settings_.coordinateScale);
    for (int i = 0; i < list_.count; ++i) {
      if (list_.matchFlags[i] != kMatchAccepted) continue;
      const Site site = siteAt((list_.refX[i] - list_.dispX[i]) * scale, (list_.refY[i] - list_.dispY[i]) * scale);
      pairs_.row(kX)[pairCount_] = site.x;
      pairs_.row(kY)[pairCount_] = site.y;
      pairs_.row(kLevel)[pairCount_] = site.level;
      pairs_.row(kMotionX)[pairCount_] = list_.dispX[i] * scale;
      pairs_.row(kMotionY)[pairCount_] = list_.dispY[i] * scale;
      ++pairCount_;
    }
    return Status::kOk;
  }

  float pixelOf(int vertex) const { return static_cast<float>(int64_t{vertex} << list_.gridShift); }

  // Only the lookup is clamped: a vertex past the frame's edge takes the level at the edge but
  // keeps its own position.
  Site siteAt(float x, float y) const {
    const Plane<const uint8_t> guide = settings_.guideImage;
    const uint8_t level = guide.at(clampIndex(truncateTo(x * guideScaleX_), guide.width),
                                   clampIndex(truncateTo(y * guideScaleY_), guide.height));
    return {x, y, static_cast<float>(level)};
  }

  void placeVertices(int row) {
    for (int column = 0; column < list_.gridCols; ++column) {
      // Assigning a new Vertex also sets its sums back to zero.
      vertices_.row(row)[column] = {siteAt(pixelOf(column), pixelOf(row))};
    }
  }

  // Levels 100 and 110 with a range of 40 give a likeness of 0.75, and 8 pixels off on both axes
  // give 128 / 256, so the weight is 0.375. Levels a full range or more apart give 0.
  float weightOf(int pair, const Site& vertex) const {
    const float likeness = std::max(0.0f, 1 - std::abs(vertex.level - pairs_.row(kLevel)[pair]) / levelRange_);
    const float dx = vertex.x - pairs_.row(kX)[pair];
    const float dy = vertex.y - pairs_.row(kY)[pair];
    return likeness * kFalloffSquaredPixels / (dx * dx + dy * dy + kFalloffSquaredPixels);
  }

  void addPair(int pair, Vertex& vertex) const {
    const float weight = weightOf(pair, vertex.site);
    vertex.add(weight, weight * pairs_.row(kMotionX)[pair], weight * pairs_.row(kMotionY)[pair]);
  }

  void sumAllPairs(int row) {
    // Of 21 pairs, 16 go through the lanes and 5 are added singly at the end. Another lane count
    // or order would change how the sums round.
    const int inLanes = pairCount_ / kLanes * kLanes;
    const float* motionX = pairs_.row(kMotionX);
    const float* motionY = pairs_.row(kMotionY);
    for (int column = 0; column < list_.gridCols; ++column) {
      Vertex& vertex = vertices_.row(row)[column];
      std::array<float, kLanes> weights{}, sumsX{}, sumsY{};
      for (int first = 0; first < inLanes; first += kLanes) {
#pragma GCC unroll 1  // left as a loop for the vectoriser
        for (int lane = 0; lane < kLanes; ++lane) {
          const float weight = weightOf(first + lane, vertex.site);
          weights[lane] += weight;
          sumsX[lane] += weight * motionX[first + lane];
          sumsY[lane] += weight * motionY[first + lane];
        }
      }
      for (int lane = 0; lane < kLanes; ++lane) vertex.add(weights[lane], sumsX[lane], sumsY[lane]);
      for (int pair = inLanes; pair < pairCount_; ++pair) addPair(pair, vertex);
    }
  }

  // The vertices along one axis that a position reaches: exactly kReachPixels before it is too far, after it is not.
  RowRange verticesNear(float position, int vertexCount) const {
    // With shift 4, position 300 begins at (44 >> 4) + 1 = 3, the vertex at 48, as the one at 32
    // is 268 away. It ends before 35, so the last is vertex 34 at 544. The 64-bit pixel keeps the
    // additions from overflowing.
    const int64_t pixel = truncateTo(position);
    return {saturate<int>(std::max<int64_t>(((pixel - kReachPixels) >> list_.gridShift) + 1, 0)),
            saturate<int>(std::min<int64_t>(((pixel + kReachPixels) >> list_.gridShift) + 1, vertexCount))};
  }

  // Each pair hands itself to the vertices it reaches, which spares keeping a list of pairs for every vertex.
  void sumNearPairs(int row) {
    Vertex* vertices = vertices_.row(row);
    for (int pair = 0; pair < pairCount_; ++pair) {
      const RowRange rows = verticesNear(pairs_.row(kY)[pair], list_.gridRows);
      if (row < rows.begin || row >= rows.end) continue;
      const RowRange columns = verticesNear(pairs_.row(kX)[pair], list_.gridCols);
      for (int column = columns.begin; column < columns.end; ++column) {
        // Pairs come in list order, so the cap keeps the earliest; a pair of zero weight uses up a
        // place as well.
        if (vertices[column].pairs < kMaxPairsPerVertex) addPair(pair, vertices[column]);
      }
    }
  }

  void storeMeans(int row) {
    const int guideY = truncateTo(pixelOf(row) * guideScaleY_);
    for (int column = 0; column < list_.gridCols; ++column) {
      // A vertex outside the guide keeps the grid value it had.
      if (!settings_.guideImage.bounds().contains(truncateTo(pixelOf(column) * guideScaleX_), guideY)) continue;
      const Vertex& vertex = vertices_.row(row)[column];
      // Without any weight the motion is 0, which avoids dividing 0 by 0.
      list_.gridDX.row(row)[column] = vertex.weight > 0 ? vertex.motionX / vertex.weight : 0;
      list_.gridDY.row(row)[column] = vertex.weight > 0 ? vertex.motionY / vertex.weight : 0;
    }
  }

  MatchList& list_;
  const GridFitSettings& settings_;
  float guideScaleX_;
  float guideScaleY_;
  float levelRange_;
  PlaneBuffer<float> pairs_;
  int pairCount_ = 0;
  PlaneBuffer<Vertex> vertices_;
};

bool fitsList(const GridFitSettings& settings, const MatchList& list) {
  return settings.width > 0 && settings.height > 0 && settings.coordinateScale > 0 && !settings.guideImage.empty() &&
         gridVertexCount(settings.width, list.gridShift) == list.gridCols &&
         gridVertexCount(settings.height, list.gridShift) == list.gridRows;
}

// The mean is in the list's own units, so the frame's size is divided by the scale: width 1920 at
// scale 2 leaves 960, and a mean of up to 96 passes. Without an accepted pair the answer is false,
// whatever minInlierCount says.
bool isPlausible(const MatchList& list, const GridFitSettings& settings) {
  int accepted = 0;
  double sumX = 0;
  double sumY = 0;
  for (int i = 0; i < list.count; ++i) {
    if (list.matchFlags[i] != kMatchAccepted) continue;
    ++accepted;
    sumX += list.dispX[i];
    sumY += list.dispY[i];
  }
  const auto withinATenth = [&](double sum, int length) {
    return std::abs(sum / std::max(accepted, 1)) * 10 <= length / settings.coordinateScale;
  };
  return accepted >= std::max(settings.minInlierCount, 1) && withinATenth(sumX, settings.width) &&
         withinATenth(sumY, settings.height);
}

}  // namespace

Status fitGridMotion(MemHandle mem, MatchList& list, const GridFitSettings& settings) {
  if (!fitsList(settings, list)) return Status::kBadArgument;
  RETURN_IF_FAILED(GridFit(mem, list, settings).run());
  return isPlausible(list, settings) ? Status::kOk : Status::kUnsupported;
}

}  // namespace zelvorin::align
