/*
 * Finds one flow for each patch of the first image by matching it against the second. A patch
 * starts from the dense flow of its level, may switch to the caller's flow or to that of a
 * neighbour already visited, and is then improved by gradient descent. The results go to sparseU
 * and sparseV of the grid, which densification reads afterwards. The patches are divided into
 * blocks that tasks search in parallel, and neighbours are consulted only within the rectangle
 * being searched, so tasks do not depend on each other.
 */
#include <cmath>

#include "denseflow/chunks.h"
#include "disflow/patch_kernels.h"
#include "disflow/patch_level.h"

namespace zelvorin::denseflow {
namespace {

// Stands in for the determinant of a patch without texture.
constexpr float kMinDeterminant = 0.001f;
// High enough that an ordinary first cost passes the stop test in descend.
constexpr float kNoCostYet = 1e10f;

float distance(Flow a, Flow b) { return std::sqrt((a.u - b.u) * (a.u - b.u) + (a.v - b.v) * (a.v - b.v)); }

Flow flowOfPixel(const Mat& u, const Mat& v, int x, int y) {
  return {u.ptr<float>(y)[x], v.data != nullptr ? v.ptr<float>(y)[x] : 0};
}

struct Kernels {
  float (*cost)(const Patch&, const PatchSample&);
  PatchStep (*step)(const Patch&, const PatchSample&);
};

// Chosen once for a whole search, so the inner loops do not test the parameters again.
Kernels kernelsFor(const PatchFlowParameters& parameters) {
  if (parameters.meanNormalised) {
    return parameters.hasV() ? Kernels{patchSsdMeanNorm2D, patchStepMeanNorm2D}
                             : Kernels{patchSsdMeanNorm, patchStepMeanNormH};
  }
  return parameters.hasV() ? Kernels{patchSsd2D, patchStep2D} : Kernels{patchSsd, patchStepH};
}

// The inverse of a patch's structure tensor.
struct InverseTensor {
  // A horizontal search sets only xx; the zeros then keep every step of v at zero.
  float xx = 0;
  float xy = 0;
  float yy = 0;
};

// One patch while it is being searched for.
struct Search {
  int left;
  int top;
  Patch patch;
  Flow flow;
  float cost = 0;  // of `flow`, while candidates are tried
};

class InverseSearch {
 public:
  // Keeps references to all four arguments, so they must outlive it. With spatial candidates there
  // are two passes over 2 by 2 blocks, however many threads there are. Without them no patch looks
  // at another, so one pass over a row of blocks for each pool thread will do.
  InverseSearch(const PatchFlowParameters& parameters, const SearchRules& rules, const PatchLevel& level,
                PatchGrid& grid)
      : parameters_(parameters),
        geometry_(parameters.geometry),
        rules_(rules),
        level_(level),
        grid_(grid),
        kernels_(kernelsFor(parameters)),
        passes_(parameters.spatialCandidates ? 2 : 1),
        colBlocks_(parameters.spatialCandidates ? 2 : 1),
        rowBlocks_(parameters.spatialCandidates ? 2 : qel::getPoolThreadCount()) {}

  int blockCount() const { return rowBlocks_ * colBlocks_; }

  void inverseSearchBody(Range blocks) const {
    // Two corner blocks describe a range only if it is made of whole block rows. With two columns,
    // blocks 0 to 3 form one rectangle, but 1 and 2 lie on a diagonal and are searched singly.
    // Merging lets flows spread across the seams between the blocks.
    const bool wholeRows = blocks.start % colBlocks_ == 0 && blocks.end % colBlocks_ == 0;
    if (wholeRows && rules_.blocks == BlockSearch::kMergedByTask) {
      searchBlocks(blocks.start, blocks.end - 1);
    } else {
      for (int block = blocks.start; block < blocks.end; ++block) searchBlocks(block, block);
    }
  }

 private:
  // Searches the rectangle with these two corner blocks, forwards and then backwards.
  void searchBlocks(int first, int last) const {
    // Rounding up leaves the last stripe the shorter one: 25 patch rows in two blocks make 13 and
    // 12.
    const Range rows = spanOfStripes({first / colBlocks_, last / colBlocks_ + 1},
                                     divideRoundingUp(grid_.patchRows, rowBlocks_), grid_.patchRows);
    const Range columns = spanOfStripes({first % colBlocks_, last % colBlocks_ + 1},
                                        divideRoundingUp(grid_.patchCols, colBlocks_), grid_.patchCols);
    for (int pass = 0; pass < passes_; ++pass) {
      const int direction = pass % 2 == 0 ? 1 : -1;
      // Counts from the far end when going backwards: in the range 0 to 5, n = 0 gives 4.
      const auto nth = [=](Range range, int n) { return direction > 0 ? range.start + n : range.end - 1 - n; };
      for (int i = 0; i < rows.size(); ++i) {
        for (int j = 0; j < columns.size(); ++j) {
          // The steps lead back to patches already visited in this pass: left and above going
          // forwards, right and below going backwards. The first row and column get 0, since the
          // patch beyond them may belong to another task that is writing it.
          searchPatch(nth(rows, i), nth(columns, j), pass, j > 0 ? direction : 0, i > 0 ? direction : 0);
        }
      }
    }
  }

  // The search came to this patch from `columnStep` columns and `rowStep` rows before; 0 at the rectangle's edge.
  void searchPatch(int row, int column, int pass, int columnStep, int rowStep) const {
    const int index = grid_.indexOf(row, column);
    const int left = column * geometry_.strideX, top = row * geometry_.strideY;
    // The second pass goes on from the flow that the first one stored. Only the first reads the
    // dense flow, at the patch's centre.
    const int centreX = left + geometry_.patchWidth / 2, centreY = top + geometry_.patchHeight / 2;
    Search search = {left, top, patchAt(left, top, index),
                     pass == 0 ? flowOfPixel(level_.pyrU, level_.pyrV, centreX, centreY) : grid_.flowAt(index)};

    const bool callerCandidate = !level_.pyrCallerU.empty();
    // Without candidates this cost would go unused, as descend measures its own.
    if (callerCandidate || parameters_.spatialCandidates) search.cost = costOf(search, search.flow);
    if (callerCandidate) {
      const Flow given = flowOfPixel(level_.pyrCallerU, level_.pyrCallerV, centreX, centreY);
      tryCandidate(search, given, parameters_.callerSsdRatio, parameters_.callerMaxJump);
    }
    if (parameters_.spatialCandidates) {
      // Once one neighbour has won, the other need only be better.
      float ratio = parameters_.neighbourSsdRatio;
      // Turns both steps into index offsets. With 30 patch columns the forward pass looks at index
      // - 1 and index - 30, the backward pass at index + 1 and index + 30.
      for (const int back : {columnStep, rowStep * grid_.patchCols}) {
        if (back == 0) continue;
        if (tryCandidate(search, grid_.flowAt(index - back), ratio, parameters_.neighbourMaxJump)) ratio = 1;
      }
    }
    if (parameters_.descentEnabled) descend(search, inverseTensorAt(index));

    grid_.sparseU.ptr<float>()[index] = search.flow.u;
    if (parameters_.hasV()) grid_.sparseV.ptr<float>()[index] = search.flow.v;
  }

  // Takes a candidate only if it is near the current flow and clearly cheaper: at a ratio of 0.8
  // and a cost of 100 it must cost less than 80. The jump limit counts patch widths, so 2 means 16
  // pixels for a patch 8 wide. Both tests are written negated so that NaN rejects the candidate.
  bool tryCandidate(Search& search, Flow candidate, float ratio, float maxJump) const {
    if (!(distance(candidate, search.flow) < inPixels(maxJump))) return false;
    const float cost = costOf(search, candidate);
    if (!(cost < ratio * search.cost)) return false;
    search.flow = candidate;
    search.cost = cost;
    return true;
  }

  // Gauss-Newton steps. The derivatives are eight times the slope, so each step goes an eighth of the way.
  void descend(Search& search, const InverseTensor& inverse) const {
    Flow flow = search.flow;
    float previousCost = kNoCostYet;
    // The passes share the iterations and the division truncates: 5 over two passes gives 2 each.
    for (int stepsLeft = parameters_.descentIterations / passes_; stepsLeft > 0; --stepsLeft) {
      const PatchStep at = kernels_.step(search.patch, sampleAt(search, flow));
      const Flow step = {inverse.xx * at.gx + inverse.xy * at.gy, inverse.xy * at.gx + inverse.yy * at.gy};
      flow = {flow.u - step.u, flow.v - step.v};
      // The cost belongs to the flow before this step. With a stop ratio of 0.95, going from 100
      // to 96 ends the descent but keeps the step, while 100 or more also takes the step back.
      if (at.cost >= parameters_.descentStopRatio * previousCost) {
        if (at.cost >= previousCost) flow = {flow.u + step.u, flow.v + step.v};
        break;
      }
      previousCost = at.cost;
    }
    // A descent that went too far or left the bounds is dropped as a whole, and the flow it
    // started from stays. A NaN distance fails the comparison and ends the same way.
    const bool near = distance(flow, search.flow) <= inPixels(parameters_.descentMaxChange);
    if (near && rules_.boundsU.admits(flow.u) && rules_.boundsV.admits(flow.v)) search.flow = flow;
  }

  InverseTensor inverseTensorAt(int index) const {
    const auto regular = [](float value) { return std::abs(value) < kMinDeterminant ? kMinDeterminant : value; };
    const float xx = grid_.sumXX.ptr<float>()[index];
    if (!parameters_.hasV()) return {.xx = 1 / regular(xx)};
    const float yy = grid_.sumYY.ptr<float>()[index], xy = grid_.sumXY.ptr<float>()[index];
    // Keeps the divisions finite on flat patches. For xx = 4, yy = 3 and xy = 2 the determinant is
    // 8 and the inverse is 3/8, -2/8, 4/8.
    const float determinant = regular(xx * yy - xy * xy);
    return {yy / determinant, -xy / determinant, xx / determinant};
  }

  // One row length, pyrI0.cols, goes with all three pointers, so the pixels and derivatives must
  // have no gaps between rows.
  Patch patchAt(int left, int top, int index) const {
    return {{geometry_.patchWidth, geometry_.patchHeight},
            level_.pyrI0.cols,
            level_.pyrI0.ptr(top) + left,
            level_.pyrI0x.ptr<int16_t>(top) + left,
            level_.pyrI0y.ptr<int16_t>(top) + left,
            grid_.sumX.ptr<float>()[index],
            parameters_.hasV() ? grid_.sumY.ptr<float>()[index] : 0};
  }

  // A displaced patch keeps at least one row and column inside the image.
  PatchSample sampleAt(const Search& search, Flow flow) const {
    const auto place = [](int origin, float shift, int border, int patchSide, int imageSide) {
      const float position = static_cast<float>(origin) + shift + static_cast<float>(border);
      // In the bordered image, with a border of 16, a patch side of 8 and an image side of 320,
      // positions run from 9 to 335. At 335 the patch and its extra bilinear sample end at 343,
      // within the 352 there are. The border must therefore be at least as wide as the patch.
      const auto lowest = static_cast<float>(border - patchSide + 1);
      return std::min(position > lowest ? position : lowest,
                      static_cast<float>(border + imageSide - 1));  // NaN: lowest
    };
    const float x = place(search.left, flow.u, geometry_.borderX, geometry_.patchWidth, level_.pyrI0.cols);
    const float y = place(search.top, flow.v, geometry_.borderY, geometry_.patchHeight, level_.pyrI0.rows);
    // The position is not negative here, so the cast rounds down and both fractions lie between 0
    // and 1.
    const int column = static_cast<int>(x), row = static_cast<int>(y);
    const float fx = x - static_cast<float>(column), fy = y - static_cast<float>(row);
    const Mat& image = level_.pyrI1Ext;
    return {image.ptr(row) + column, image.step, (1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
  }

  float costOf(const Search& search, Flow flow) const { return kernels_.cost(search.patch, sampleAt(search, flow)); }
  float inPixels(float patchWidths) const { return patchWidths * static_cast<float>(geometry_.patchWidth); }

  const PatchFlowParameters& parameters_;
  const PatchGeometry& geometry_;
  const SearchRules& rules_;
  const PatchLevel& level_;
  PatchGrid& grid_;  // each task writes the flows of its own blocks, and reads no others
  const Kernels kernels_;
  const int passes_;
  const int colBlocks_;
  const int rowBlocks_;
};

}  // namespace

// The grid must already hold the patch sums of this same level, because the descent builds its
// tensors from them.
void runInverseSearch(const PatchFlowParameters& parameters, const SearchRules& rules, const PatchLevel& level,
                      PatchGrid& grid) {
  const InverseSearch search(parameters, rules, level, grid);
  runInChunks(search.blockCount(), search.blockCount(), [&](Range blocks) { search.inverseSearchBody(blocks); });
}

}  // namespace zelvorin::denseflow
