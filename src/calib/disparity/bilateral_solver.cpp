#include "calib/disparity/bilateral_solver.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "runtime/bands.h"
#include "runtime/numeric.h"
#include "runtime/wide_vectors.h"

namespace zelvorin::calib {
namespace {

constexpr int64_t kMostPixelsForSmallCells = 97200;
constexpr int kSmallCellSide = 8;
constexpr int kLargeCellSide = 16;
constexpr int kMostCellVertices = kLargeCellSide * kLargeCellSide;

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

    // Each row's end first holds its length, then its start, and moves up to its place as the row fills.
    int32_t* rowEnds = blur.indices.data() + 1;
    std::fill_n(rowEnds, vertexCount, 0);
    for (const Edge& edge : edges_) {
      ++rowEnds[edge.from];
      ++rowEnds[edge.to];
    }
    for (int row = 0, next = vertexCount + 1; row < vertexCount; ++row) next += std::exchange(rowEnds[row], next);
    for (const Edge& edge : edges_) {
      blur.setEntry(rowEnds[edge.from]++, edge.from, edge.to, 1.0f);
      blur.setEntry(rowEnds[edge.to]++, edge.to, edge.from, 1.0f);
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

  // Replaces the keys of a cell's pixels by their vertices, and joins the neighbouring colours among those. Whether a
  // colour is new, or has a neighbour, is a toss-up; so here and below everything is written and only some is kept.
  Status addCell(Plane<int32_t> cell) {
    const int32_t first = keys_.count();
    RETURN_IF_FAILED(cellStarts_.append(first));
    int32_t* latestOfKey = latestOfKey_.data();
    std::array<int32_t, kMostCellVertices + 1> newKeys;
    int32_t count = 0;
    for (int y = 0; y < cell.height; ++y) {
      for (int32_t& pixel : std::span(cell.row(y), cell.width)) {
        const int32_t key = pixel;
        const int32_t latest = latestOfKey[key];
        const int32_t isNew = latest < first;
        newKeys[count] = key;
        pixel = latestOfKey[key] = std::max(latest, (first + count) & -isNew);
        count += isNew;
      }
    }
    RETURN_IF_FAILED(appendAll<int32_t>(keys_, std::span(newKeys).first(count)));
    return joinToNewestCell(first, first + count, kKeySteps);
  }

  Status joinCell(int cell) { return joinToNewestCell(cellStarts_[cell], cellStarts_[cell + 1], std::array{0}); }

  // Joins each of one cell's vertices to those of the newest cell whose key lies one of `steps` above its own.
  template <size_t kStepCount>
  Status joinToNewestCell(int32_t begin, int32_t end, const std::array<int, kStepCount>& steps) {
    const int32_t newestStart = cellStarts_[cellStarts_.size() - 1];
    std::array<Edge, kStepCount * kMostCellVertices> found;
    size_t count = 0;
    for (int32_t vertex = begin; vertex < end; ++vertex) {
      for (const int step : steps) {
        const int32_t other = latestOfKey_[keys_[vertex] + step];
        found[count] = {vertex, other};
        count += other >= newestStart;
      }
    }
    return appendAll<Edge>(edges_, std::span(found).first(count));
  }

  template <typename T>
  static Status appendAll(Buffer<T>& buffer, std::span<const T> values) {
    RETURN_IF_FAILED(buffer.reserve(static_cast<int64_t>(std::bit_ceil(buffer.size() + values.size()))));
    for (const T& value : values) buffer.appendReserved(value);
    return Status::kOk;
  }

  Buffer<int32_t> keys_;         // of each vertex
  Buffer<int32_t> cellStarts_;   // the first vertex of each cell
  Buffer<int32_t> latestOfKey_;  // the last vertex made for each key, so that nothing needs clearing between cells
  Buffer<Edge> edges_;
};

// Scales the blur from both sides until its rows add up to the pixel counts, then turns it into the matrix that
// penalises a vertex for differing from its blurred self.
Status blurToSmoothness(MemHandle mem, CsrMatrix& matrix, std::span<const int32_t> pixelVertices) {
  const int vertexCount = matrix.size();
  Buffer<int32_t> pixelCount(mem);
  Buffer<float> scale(mem);
  Buffer<float> blurred(mem);
  RETURN_IF_FAILED(pixelCount.assign(vertexCount, 0));
  RETURN_IF_FAILED(scale.assign(vertexCount, 1.0f));
  RETURN_IF_FAILED(blurred.allocate(vertexCount));
  for (const int32_t vertex : pixelVertices) ++pixelCount[vertex];
  const auto mass = [&](int v) { return static_cast<float>(pixelCount[v]); };

  for (int round = 0; round < kBistochasticRounds; ++round) {
    matrix.multiply(scale, blurred);
    for (int v = 0; v < vertexCount; ++v) scale[v] = std::sqrt(mass(v) * scale[v] / blurred[v]);
  }
  for (int v = 0; v < vertexCount; ++v) {
    matrix.values[v] = kSmoothness * (mass(v) - scale[v] * scale[v] * matrix.values[v]);
  }
  for (int at = matrix.firstEntry(); at < matrix.endOfEntries(); ++at) {
    matrix.values[at] = -kSmoothness * scale[matrix.rows[at]] * matrix.values[at] * scale[matrix.indices[at]];
  }
  return Status::kOk;
}

// Runs a kernel on bands of whole cells, which share no vertex.
void runCellBands(TaskPool* pool, int height, FunctionRef<void(RowRange rows)> kernel) {
  runTasks(pool, kBandCount, [&](int band) {
    const RowRange cells = proportionalBand({0, divideRoundingUp(height, kLargeCellSide)}, band);
    kernel({cells.begin * kLargeCellSide, std::min(cells.end * kLargeCellSide, height)});
  });
}

void splat(Plane<const int32_t> pixelVertex, Plane<const uint8_t> target, Plane<const float> confidence, RowRange rows,
           std::span<float> weights, std::span<float> weightedTargets) {
  for (int y = rows.begin; y < rows.end; ++y) {
    for (int x = 0; x < target.width; ++x) {
      const int32_t vertex = pixelVertex.row(y)[x];
      const float weight = confidence.row(y)[x];
      weights[vertex] += weight;
      weightedTargets[vertex] += weight * target.row(y)[x];
    }
  }
}

// Divides each row of the system by its diagonal entry, unless that is negligible. `factors` is scratch.
void scaleToUnitDiagonal(CsrMatrix& matrix, std::span<float> rightSide, std::span<float> factors) {
  for (int row = 0; row < matrix.size(); ++row) {
    float& diagonal = matrix.values[row];
    factors[row] = std::abs(diagonal) > kNegligibleWeight ? 1.0f / std::exchange(diagonal, 1.0f) : 1.0f;
    rightSide[row] *= factors[row];
  }
  for (int at = matrix.firstEntry(); at < matrix.endOfEntries(); ++at) matrix.values[at] *= factors[matrix.rows[at]];
}

// The values are truncated, not rounded; a pixel whose value would leave the range of a byte keeps its own.
void slice(std::span<const float> solution, Plane<const int32_t> pixelVertex, Plane<uint8_t> target, RowRange rows) {
  for (int y = rows.begin; y < rows.end; ++y) {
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

Status BilateralSolver::prepare(Plane<const uint8_t> guide) {
  if (guide.empty()) return Status::kBadArgument;
  RETURN_IF_FAILED(pixelVertex_.allocate(guide.width / 3, guide.height));
  if (buildGridMatrix(mem_, matrix_, pixelVertex_.view(), guide) == 0) return Status::kOutOfMemory;
  return blurToSmoothness(mem_, matrix_, {pixelVertex_.data(), pixelVertex_.row(guide.height)});
}

Status BilateralSolver::solve(Plane<uint8_t> target, Plane<const float> confidence, TaskPool* pool) {
  const int vertexCount = matrix_.size();
  Buffer<float> weights(mem_);
  Buffer<float> rightSide(mem_);
  Buffer<float> solution(mem_);
  for (Buffer<float>* vector : {&weights, &rightSide, &solution}) RETURN_IF_FAILED(vector->assign(vertexCount, 0));
  runCellBands(pool, target.height,
               [&](RowRange rows) { splat(pixelVertex_.view(), target, confidence, rows, weights, rightSide); });

  // The data term is diagonal, so it is added in place: csrAdd would give the same sum in a second matrix.
  for (int v = 0; v < vertexCount; ++v) {
    if (weights[v] > kNegligibleWeight) solution[v] = rightSide[v] / weights[v];
    matrix_.values[v] += weights[v];
  }
  scaleToUnitDiagonal(matrix_, rightSide, weights);
  if (conjugateGradientSolve(mem_, solution, matrix_, rightSide, pool)) {
    runCellBands(pool, target.height, [&](RowRange rows) { slice(solution, pixelVertex_.view(), target, rows); });
  }
  return Status::kOk;
}

Status bilateralGridSolve(MemHandle mem, Plane<const uint8_t> guide, Plane<uint8_t> target,
                          Plane<const float> confidence) {
  BilateralSolver solver(mem);
  RETURN_IF_FAILED(solver.prepare(guide));
  return solver.solve(target, confidence, nullptr);
}

}  // namespace zelvorin::calib
