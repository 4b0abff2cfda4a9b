#include "calib/disparity/bilateral_solver.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "runtime/numeric.h"
#include "runtime/wide_vectors.h"

namespace zelvorin::calib {
namespace {

constexpr int64_t kMostPixelsForSmallCells = 97200;
constexpr int kSmallCellSide = 8;
constexpr int kLargeCellSide = 16;

// A bin is 8 levels wide. One spare bin a channel keeps a key's upper neighbours from wrapping to other colours.
constexpr int kBinShift = 3;
constexpr int kBinsPerChannel = (256 >> kBinShift) + 1;
constexpr std::array<int, 3> kKeySteps = {1, kBinsPerChannel, kBinsPerChannel* kBinsPerChannel};
constexpr int kKeyCount = kKeySteps[2] * kBinsPerChannel;

constexpr float kBlurCentre = 10.0f;  // two for each of the grid's five dimensions
constexpr float kSmoothness = 16.0f;
constexpr int kBistochasticRounds = 5;
constexpr double kNegligibleWeight = 0.0001;

// The vertices of the grid and the pairs of them that touch.
class GridGraph {
 public:
  explicit GridGraph(MemHandle mem) : keys_(mem), cellStarts_(mem), latestOfKey_(mem), edges_(mem) {}

  Status build(Plane<const uint8_t> guide, Plane<int32_t> pixelVertex) {
    const int64_t pixelCount = int64_t{pixelVertex.width} * pixelVertex.height;
    const int side = pixelCount <= kMostPixelsForSmallCells ? kSmallCellSide : kLargeCellSide;
    const int cellsPerRow = divideRoundingUp(pixelVertex.width, side);
    RETURN_IF_FAILED(latestOfKey_.assign(kKeyCount, -1));
    for (int top = 0; top < pixelVertex.height; top += side) {
      withWideVectors([&] { writeKeys(guide, pixelVertex, {top, std::min(top + side, pixelVertex.height)}); });
      for (int left = 0; left < pixelVertex.width; left += side) {
        const int cell = cellStarts_.count();
        RETURN_IF_FAILED(addCell(pixelVertex.crop(clipTo({left, top, left + side, top + side}, pixelVertex.bounds()))));
        if (top > 0) RETURN_IF_FAILED(joinCell(cell - cellsPerRow));
        if (left > 0) RETURN_IF_FAILED(joinCell(cell - 1));
      }
    }
    return Status::kOk;
  }

  // The entries of a row keep the order in which their edges were found.
  Status toBlurMatrix(CsrMatrix& blur) const {
    const int vertexCount = keys_.count();
    RETURN_IF_FAILED(blur.allocate(vertexCount, 2 * int64_t{edges_.count()}));
    std::fill_n(blur.values.begin(), vertexCount, kBlurCentre);
    std::fill(blur.values.begin() + vertexCount, blur.values.end(), 1.0f);

    // Each row's end first holds its length, then its start, and moves up to its place as the row fills.
    int32_t* rowEnds = blur.indices.data() + 1;
    std::fill_n(rowEnds, vertexCount, 0);
    for (const Edge& edge : edges_) {
      ++rowEnds[edge.from];
      ++rowEnds[edge.to];
    }
    for (int row = 0, next = vertexCount + 1; row < vertexCount; ++row) next += std::exchange(rowEnds[row], next);
    for (const Edge& edge : edges_) {
      blur.indices[rowEnds[edge.from]++] = edge.to;
      blur.indices[rowEnds[edge.to]++] = edge.from;
    }
    return Status::kOk;
  }

 private:
  struct Edge {
    int32_t from;
    int32_t to;
  };

  static void writeKeys(Plane<const uint8_t> guide, Plane<int32_t> keys, RowRange rows) {
    for (int y = rows.begin; y < rows.end; ++y) {
      const uint8_t* color = guide.row(y);
      int32_t* __restrict out = keys.row(y);
      for (int x = 0; x < keys.width; ++x) {
        const auto term = [&](int channel) { return (color[3 * x + channel] >> kBinShift) * kKeySteps[2 - channel]; };
        out[x] = static_cast<uint16_t>(term(0) + term(1) + term(2));
      }
    }
  }

  // Replaces the keys of a cell's pixels by their vertices, and joins the neighbouring colours among those.
  Status addCell(Plane<int32_t> cell) {
    const int32_t first = keys_.count();
    RETURN_IF_FAILED(cellStarts_.append(first));
    for (int y = 0; y < cell.height; ++y) {
      for (int32_t& pixel : std::span(cell.row(y), cell.width)) {
        int32_t& vertex = latestOfKey_[pixel];
        if (vertex < first) {
          vertex = keys_.count();
          RETURN_IF_FAILED(keys_.append(pixel));
        }
        pixel = vertex;
      }
    }
    for (int32_t vertex = first; vertex < keys_.count(); ++vertex) {
      for (const int step : kKeySteps) RETURN_IF_FAILED(joinToNewestCell(vertex, keys_[vertex] + step));
    }
    return Status::kOk;
  }

  Status joinCell(int cell) {
    for (int32_t vertex = cellStarts_[cell]; vertex < cellStarts_[cell + 1]; ++vertex) {
      RETURN_IF_FAILED(joinToNewestCell(vertex, keys_[vertex]));
    }
    return Status::kOk;
  }

  // Adds an edge if the newest cell has a vertex with this key.
  Status joinToNewestCell(int32_t vertex, int32_t key) {
    const int32_t other = latestOfKey_[key];
    return other >= cellStarts_[cellStarts_.size() - 1] ? edges_.append({vertex, other}) : Status::kOk;
  }

  Buffer<int32_t> keys_;         // of each vertex
  Buffer<int32_t> cellStarts_;   // the first vertex of each cell
  Buffer<int32_t> latestOfKey_;  // the last vertex made for each key, so that nothing needs clearing between cells
  Buffer<Edge> edges_;
};

// What the pixels of each vertex add up to.
struct Splat {
  std::span<float> pixelCount;
  std::span<float> confidence;
  std::span<float> weightedTarget;
};

void splatPixels(Plane<const int32_t> pixelVertex, Plane<const uint8_t> target, Plane<const float> confidence,
                 const Splat& splat) {
  for (int y = 0; y < target.height; ++y) {
    for (int x = 0; x < target.width; ++x) {
      const int32_t vertex = pixelVertex.row(y)[x];
      const float weight = confidence.row(y)[x];
      splat.pixelCount[vertex] += 1.0f;
      splat.confidence[vertex] += weight;
      splat.weightedTarget[vertex] += weight * target.row(y)[x];
    }
  }
}

// Scales the blur from both sides until its rows add up to the pixel counts, then turns it into the matrix that
// penalises a vertex for differing from its blurred self.
Status blurToSmoothness(MemHandle mem, CsrMatrix& matrix, std::span<const float> pixelCount) {
  const int vertexCount = matrix.size();
  Buffer<float> scale(mem);
  Buffer<float> blurred(mem);
  RETURN_IF_FAILED(scale.assign(vertexCount, 1.0f));
  RETURN_IF_FAILED(blurred.allocate(vertexCount));
  for (int round = 0; round < kBistochasticRounds; ++round) {
    matrix.multiply(scale, blurred);
    for (int v = 0; v < vertexCount; ++v) scale[v] = std::sqrt(pixelCount[v] * scale[v] / blurred[v]);
  }
  for (int v = 0; v < vertexCount; ++v) {
    matrix.values[v] = kSmoothness * (pixelCount[v] - scale[v] * scale[v] * matrix.values[v]);
    for (int at = matrix.indices[v]; at < matrix.indices[v + 1]; ++at) {
      matrix.values[at] = -kSmoothness * scale[v] * matrix.values[at] * scale[matrix.indices[at]];
    }
  }
  return Status::kOk;
}

void scaleToUnitDiagonal(CsrMatrix& matrix, std::span<float> rightSide) {
  for (int row = 0; row < matrix.size(); ++row) {
    if (!(std::abs(matrix.values[row]) > kNegligibleWeight)) continue;
    const float reciprocal = 1.0f / std::exchange(matrix.values[row], 1.0f);
    rightSide[row] *= reciprocal;
    for (int at = matrix.indices[row]; at < matrix.indices[row + 1]; ++at) matrix.values[at] *= reciprocal;
  }
}

// The values are truncated, not rounded; a pixel whose value would leave the range of a byte keeps its own.
void slice(std::span<const float> solution, Plane<const int32_t> pixelVertex, Plane<uint8_t> target) {
  for (int y = 0; y < target.height; ++y) {
    const int32_t* vertices = pixelVertex.row(y);
    uint8_t* out = target.row(y);
    for (int x = 0; x < target.width; ++x) {
      const float value = solution[vertices[x]];
      if (value > -1.0f && value < 256.0f) out[x] = static_cast<uint8_t>(value);
    }
  }
}

}  // namespace

int buildGridMatrix(MemHandle mem, CsrMatrix& blur, Plane<int32_t> pixelVertex, Plane<const uint8_t> guide) {
  GridGraph graph(mem);
  if (failed(graph.build(guide, pixelVertex)) || failed(graph.toBlurMatrix(blur))) return 0;
  return blur.size();
}

Status bilateralGridSolve(MemHandle mem, Plane<const uint8_t> guide, Plane<uint8_t> target,
                          Plane<const float> confidence) {
  if (target.empty()) return Status::kOk;
  PlaneBuffer<int32_t> pixelVertex(mem);
  CsrMatrix smoothness(mem);
  RETURN_IF_FAILED(pixelVertex.allocate(target.width, target.height));
  const int vertexCount = buildGridMatrix(mem, smoothness, pixelVertex.view(), guide);
  if (vertexCount == 0) return Status::kOutOfMemory;

  Buffer<float> pixelCount(mem);
  Buffer<float> rightSide(mem);
  Buffer<float> solution(mem);
  CsrMatrix dataTerm(mem);
  for (Buffer<float>* vector : {&pixelCount, &rightSide, &solution}) RETURN_IF_FAILED(vector->assign(vertexCount, 0));
  RETURN_IF_FAILED(dataTerm.allocate(vertexCount, 0));
  std::fill(dataTerm.values.begin(), dataTerm.values.end(), 0.0f);
  splatPixels(pixelVertex.view(), target, confidence, {pixelCount, dataTerm.values, rightSide});
  for (int v = 0; v < vertexCount; ++v) {
    if (dataTerm.values[v] > kNegligibleWeight) solution[v] = rightSide[v] / dataTerm.values[v];
  }

  CsrMatrix system(mem);
  RETURN_IF_FAILED(blurToSmoothness(mem, smoothness, pixelCount));
  RETURN_IF_FAILED(csrAdd(mem, system, smoothness, dataTerm));
  scaleToUnitDiagonal(system, rightSide);
  if (conjugateGradientSolve(mem, solution, system, rightSide)) slice(solution, pixelVertex.view(), target);
  return Status::kOk;
}

}  // namespace zelvorin::calib
