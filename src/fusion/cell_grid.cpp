/*
 * Matches the brightness of one 8-bit image to another through a coarse grid of offsets. cellStats
 * averages reference minus other around each node and holds the results near the overall
 * difference. The two addUpsampledGrid functions then interpolate between the four nodes around a
 * pixel and add the result, in integers at the grid's own scale and in floats at another. The grid
 * has to be filled before it is applied, and the rectangle must have the size it was made for.
 */
#include "fusion/cell_grid.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <numeric>
#include <utility>

#include "fusion/linear_tap.h"
#include "fusion/scale_rect.h"
#include "runtime/bands.h"
#include "runtime/numeric.h"
#include "runtime/wide_vectors.h"

namespace zelvorin::fusion {
namespace {

constexpr int kCell = CellGrid::kCellSize;
// A node further than this from the overall offset has met a misalignment, not a difference in exposure.
constexpr int kMaxLocalOffset = 50;

// The pixels that a node averages along one axis. The last windows leave out the rectangle's last pixel.
RowRange nodeWindow(int node, int begin, int end) {
  constexpr int kHalf = kCell / 2;
  const int centre = begin + node * kCell;
  // Were cells 16 wide, a range of 0 to 40 would have nodes at 0, 16, 32 and 48 with windows 0 to
  // 8, 8 to 24, 24 to 39 and 32 to 39. Unlimited, the last would start at 40, past its own end.
  const int first = std::min(std::max(centre - kHalf, begin), end - kHalf);
  return {std::max(first, 0), centre + kHalf < end ? centre + kHalf : end - 1};
}

int sumOver(Plane<const uint8_t> image, RowRange columns, RowRange rows) {
  int sum = 0;
  for (int y = rows.begin; y < rows.end; ++y) {
    sum = std::accumulate(image.row(y) + columns.begin, image.row(y) + columns.end, sum);
  }
  return sum;
}

// Adds the offsets of one row. They are worked out for a run of cells first, so that the additions vectorise.
void addAlongRow(Plane<const int32_t> nodes, int y, std::span<uint8_t> pixels) {
  constexpr int kRun = 32 * kCell;
  const int32_t* upper = nodes.row(y / kCell);
  const int32_t* lower = nodes.row(y / kCell + 1);
  const auto atColumn = [&](int column) {
    return kCell * upper[column] + (lower[column] - upper[column]) * (y % kCell);
  };
  int32_t offsets[kRun];
  for (int start = 0; start < std::ssize(pixels); start += kRun) {
    const auto count = static_cast<int>(std::min<ptrdiff_t>(kRun, std::ssize(pixels) - start));
    // The last cell is worked out whole even if the run ends within it. The buffer has room
    // because kRun is a multiple of kCell, which also makes each run start at a node.
    for (int first = 0; first < count; first += kCell) {
      const int left = atColumn((start + first) / kCell);
      const int right = atColumn((start + first) / kCell + 1);
#pragma GCC unroll 1  // unrolled, it is no longer a loop for the vectoriser
      // Both interpolations leave a factor of kCell in, so the shift divides by its square. It
      // rounds down, for negative offsets too.
      for (int x = 0; x < kCell; ++x)
        offsets[first + x] = (kCell * left + (right - left) * x) >> (2 * CellGrid::kShift);
    }
    uint8_t* __restrict run = &pixels[start];
    for (int x = 0; x < count; ++x) run[x] = clampToByte(run[x] + offsets[x]);
  }
}

// Adds the offsets to a strip of an image at another scale, row after row. The nodes around each of its columns are
// looked up once for all the rows between two rows of nodes, and the rest vectorises.
class ScaledStrip {
 public:
  static constexpr int kMaxWidth = 256;

  ScaledStrip(Plane<const int32_t> nodes, float pixelSize, int left, int width)
      : nodes_(nodes), pixelSize_(pixelSize), left_(left), width_(width) {}

  void addToRow(int y, uint8_t* __restrict pixels) {
    const LinearTap rows = tapAt(y, nodes_.height);
    // The initial -1 makes the first row look its nodes up. Rows are best given in order, as each
    // change of node row costs a new lookup.
    if (std::exchange(heldRow_, rows.first) != rows.first) lookUpNodes(rows);
    for (int x = 0; x < width_; ++x) {
      const float left = leftNodes_.upper[x] + leftNodes_.rise[x] * rows.fraction;
      const float right = rightNodes_.upper[x] + rightNodes_.rise[x] * rows.fraction;
      // The cast rounds towards zero, so -0.5 adds nothing, whereas the shift in addAlongRow would
      // make it -1.
      pixels[x] = clampToByte(pixels[x] + static_cast<int>(left + (right - left) * fractions_[x]));
    }
  }

 private:
  struct Side {
    float upper[kMaxWidth];
    float rise[kMaxWidth];  // to the node below
  };

  // At a pixel size of 4, pixel 10 lies 40 reference pixels in, which is node position 40 / kCell.
  LinearTap tapAt(int pixel, int nodeCount) const {
    return {pixelSize_ * static_cast<float>(pixel) / kCell, nodeCount};
  }

  void lookUpNodes(const LinearTap& rows) {
    const int32_t* upper = nodes_.row(rows.first);
    const int32_t* lower = nodes_.row(rows.second);
    for (int x = 0; x < width_; ++x) {
      const auto take = [&](int column, Side& side) {
        side.upper[x] = static_cast<float>(upper[column]);
        side.rise[x] = static_cast<float>(lower[column] - upper[column]);
      };
      const LinearTap columns = tapAt(left_ + x, nodes_.width);
      take(columns.first, leftNodes_);
      take(columns.second, rightNodes_);
      fractions_[x] = columns.fraction;
    }
  }

  const Plane<const int32_t> nodes_;
  const float pixelSize_;
  const int left_;
  const int width_;
  int heldRow_ = -1;
  Side leftNodes_;
  Side rightNodes_;
  float fractions_[kMaxWidth];
};

}  // namespace

// Takes the reference first, while cellStats takes it second. Each axis gets one node more than it
// has cells, so that the last pixels also lie between two nodes.
Status cellStatsAlloc(MemHandle mem, Plane<const uint8_t> reference, Plane<const uint8_t> other, const ImageRect& rect,
                      CellGrid& grid) {
  grid.nodes = PlaneBuffer<int32_t>(mem);
  RETURN_IF_FAILED(
      grid.nodes.allocate(divideRoundingUp(rect.width(), kCell) + 1, divideRoundingUp(rect.height(), kCell) + 1));
  cellStats(other, reference, rect, grid);
  return Status::kOk;
}

void cellStats(Plane<const uint8_t> other, Plane<const uint8_t> reference, const ImageRect& rect, CellGrid& grid) {
  const Plane<int32_t> nodes = grid.nodes.view();
  std::atomic<int64_t> totalDifference = 0;
  std::atomic<int64_t> totalCount = 0;
  runJobs(nodes.height, [&](int row) {
    const RowRange rows = nodeWindow(row, rect.top, rect.bottom);
    int64_t rowDifference = 0;
    int64_t rowCount = 0;
    for (int column = 0; column < nodes.width; ++column) {
      const RowRange columns = nodeWindow(column, rect.left, rect.right);
      const int otherSum = sumOver(other, columns, rows);
      const int difference = sumOver(reference, columns, rows) - otherSum;
      const int count = columns.size() * rows.size();
      // A window that is black in the other image gets no offset of its own but still counts in
      // the totals. An empty window sums to 0 as well, so the test also prevents a division by
      // zero.
      nodes.at(column, row) = otherSum == 0 ? 0 : difference / count;
      rowDifference += difference;
      rowCount += count;
    }
    totalDifference += rowDifference;
    totalCount += rowCount;
  });

  const int overall = totalCount == 0 ? 0 : static_cast<int>(totalDifference / totalCount);
  for (int32_t& node : std::span(nodes.data, nodes.width * nodes.height)) {
    // With an overall offset of 80, nodes are held to 30 to 130, so the 0 of a black window
    // becomes 30.
    node = std::clamp(node, overall - kMaxLocalOffset, overall + kMaxLocalOffset);
  }
}

void addUpsampledGrid(const CellGrid& grid, Plane<uint8_t> image, const ImageRect& rect) {
  // The crop is not clipped, so the rectangle must lie inside the image. Rows count from its top,
  // where the first nodes are.
  const Plane<uint8_t> area = image.crop(rect);
  runBands(area.rows(), [&](RowRange band) {
    withWideVectors([&] {
      for (int y = band.begin; y < band.end; ++y) addAlongRow(grid.nodes.view(), y, std::span(area.row(y), area.width));
    });
  });
}

void addUpsampledGridScaled(const CellGrid& grid, Plane<uint8_t> image, const ImageRect& rect, int referenceWidth,
                            int referenceHeight) {
  const ImageRect scaled = scaleRect(rect, {image.width, referenceWidth}, {image.height, referenceHeight});
  const Plane<uint8_t> area = image.crop(clipTo(scaled, image.bounds()));
  // In reference pixels. The ratio of the widths serves both axes.
  const float pixelSize = static_cast<float>(referenceWidth) / static_cast<float>(image.width);
  runBands(area.rows(), [&](RowRange band) {
    withWideVectors([&] {
      // Strips form the outer loop so that one lookup of nodes serves many rows. Each band builds
      // its own strips, so bands share no working state.
      for (int left = 0; left < area.width; left += ScaledStrip::kMaxWidth) {
        ScaledStrip strip(grid.nodes.view(), pixelSize, left, std::min(ScaledStrip::kMaxWidth, area.width - left));
        for (int y = band.begin; y < band.end; ++y) strip.addToRow(y, area.row(y) + left);
      }
    });
  });
}

int meanAbsoluteOffset(const CellGrid& grid) {
  const Plane<const int32_t> nodes = grid.nodes.view();
  int sum = 0;
  for (const int32_t node : std::span(nodes.data, nodes.width * nodes.height)) sum += std::abs(node);
  // Dividing twice rounds down just as one division by the number of nodes would. The grid must
  // have at least one node.
  return sum / nodes.height / nodes.width;
}

}  // namespace zelvorin::fusion
