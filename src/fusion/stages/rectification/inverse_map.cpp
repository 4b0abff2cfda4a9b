/*
 * Inverts the maps that lead from the view to the wider image, so that a pixel of the crop can be
 * followed back into the view. build takes a sparse grid of samples of the view, finds where each
 * lands among the equally sparse nodes of the crop, and lets it tell the nodes nearby where they
 * lie. The sums are then averaged, and nodes that heard from no sample are filled from their
 * neighbours. After that, row only reads the nodes and interpolates between them, so several tasks
 * may call it at once.
 */
#include "fusion/stages/rectification/inverse_map.h"

#include <algorithm>

#include "fusion/linear_tap.h"
#include "runtime/bands.h"
#include "runtime/task_pool.h"

namespace zelvorin::fusion {
namespace {

using calib::Point2f;

constexpr int kSpacing = 4;  // of the nodes in the crop, and of the samples in the rectified view

Point2f mix(Point2f from, Point2f to, float share) {
  return {from.x + (to.x - from.x) * share, from.y + (to.y - from.y) * share};
}

Point2f sampleMaps(calib::ConstFloatMaps maps, LinearTap columns, LinearTap rows) {
  const auto at = [&](int column, int row) { return Point2f{maps.x.at(column, row), maps.y.at(column, row)}; };
  const auto alongRow = [&](int row) { return mix(at(columns.first, row), at(columns.second, row), columns.fraction); };
  return mix(alongRow(rows.first), alongRow(rows.second), rows.fraction);
}

// From a position in the wider image to one among the nodes, along one axis.
float nodePosition(float position, int cropBegin, int cropEnd, int length) {
  const float scale = static_cast<float>(length) / static_cast<float>(cropEnd - cropBegin);
  const auto centre = static_cast<float>((int64_t{cropBegin} + cropEnd) / 2);
  // The crop's middle goes to the middle of the output. For a crop from 400 to 3600 and a length
  // of 800, position 2400 lies 400 past the centre, which makes 100 + 400 = 500 pixels, or node
  // 125.
  return ((position - centre) * scale + static_cast<float>(length / 2)) / kSpacing;
}

// Where each sample of the view lands among the nodes. One that is not valid lands at the corner, where none counts.
void findLandings(const ScaledView view, const ImageRect crop, calib::Size size, Plane<Point2f> landings,
                  RowRange band) {
  for (int row = band.begin; row < band.end; ++row) {
    // Samples are a fixed distance apart in the maps: with a scale of 1.5, row 10 reads at 60.
    const LinearTap rows(kSpacing * view.scaleY * static_cast<float>(row), view.validity.height);
    for (int column = 0; column < landings.width; ++column) {
      const LinearTap columns(kSpacing * view.scaleX * static_cast<float>(column), view.validity.width);
      Point2f& landing = landings.at(column, row) = {};
      if (view.validity.at(columns.first, rows.first) == 0) continue;
      const Point2f inWider = sampleMaps(view.toWider, columns, rows);
      landing = {nodePosition(inWider.x, crop.left, crop.right, size.width),
                 nodePosition(inWider.y, crop.top, crop.bottom, size.height)};
    }
  }
}

int samplesAlong(int length, float scale) {
  // The extra one is the sample at 0. A length of 1000 at scale 1.5 gives 666 / 4 + 1 = 167
  // samples, the last of them at 996.
  return static_cast<int>(static_cast<float>(length) / scale) / kSpacing + 1;
}

}  // namespace

Status InverseMap::build(const ScaledView& view, const ImageRect& crop, calib::Size size) {
  PlaneBuffer<Point2f> landings;
  RETURN_IF_FAILED(landings.allocate(samplesAlong(view.validity.width, view.scaleX),
                                     samplesAlong(view.validity.height, view.scaleY)));
  // The nodes must start from zero, as splat only adds to them. There is one at 0 and one after
  // every 4 whole pixels.
  RETURN_IF_FAILED(nodes_.assign(size.width / kSpacing + 1, size.height / kSpacing + 1, {}));
  runSlices(nullptr, landings.view().rows(),
            [&](RowRange band) { findLandings(view, crop, size, landings.view(), band); });
  // All landings have to be known by now, because every band reads the whole plane of them.
  // Averaging in turn needs the sums of all bands.
  runBands(nodes_.view().rows(), [&](RowRange band) { splat(landings.view(), {view.scaleX, view.scaleY}, band); });
  averageAndFill(view);
  return Status::kOk;
}

// Each sample of the view tells the nine nodes around the spot where it lands where they lie, taking the map to be a
// plain shift nearby. A band goes through all samples, so that its nodes add them up in raster order.
void InverseMap::splat(Plane<const Point2f> landings, Point2f scale, RowRange band) {
  const Plane<Node> nodes = nodes_.view();
  // Besides its own rows, a band needs the landings one node row above and below, as their blocks
  // reach into it: a band of rows 10 to 19 takes landings from 9 up to, but not including, 21.
  const Point2f first = {1, static_cast<float>(std::max(band.begin - 1, 1))};
  const Point2f end = {static_cast<float>(nodes.width - 2),
                       static_cast<float>(std::min(band.end + 1, nodes.height - 2))};
  for (int row = 0; row < landings.height; ++row) {
    for (int column = 0; column < landings.width; ++column) {
      const Point2f landing = landings.at(column, row);
      // Keeps the block of nine nodes within the grid, and drops NaN landings, which fail every
      // comparison. The last row and column of nodes never get a sum this way and are left to
      // averageAndFill.
      if (!(landing.y >= first.y && landing.y < end.y && landing.x >= first.x && landing.x < end.x)) continue;
      const int nodeX = static_cast<int>(landing.x);
      const int nodeY = static_cast<int>(landing.y);
      for (int down = -1; down <= 1; ++down) {
        // A band adds to its own rows alone, so the bands share no node and need no lock.
        if (nodeY + down < band.begin || nodeY + down >= band.end) continue;
        for (int across = -1; across <= 1; ++across) {
          Node& node = nodes.at(nodeX + across, nodeY + down);
          // The fraction of the landing is taken off the sample's number. If column 20 lands at
          // 7.25, node 7 is told 19.75, node 6 gets 18.75 and node 8 gets 20.75, each times the
          // scale.
          node.value.x += scale.x * (static_cast<float>(column + across) - (landing.x - static_cast<float>(nodeX)));
          node.value.y += scale.y * (static_cast<float>(row + down) - (landing.y - static_cast<float>(nodeY)));
          ++node.count;
        }
      }
    }
  }
}

// The first node has no finished neighbour, so it borrows from one that still holds sums.
Point2f InverseMap::cornerFromNeighbours(const ScaledView& view) const {
  const Plane<const Node> nodes = nodes_.view();
  if (nodes.width < 2 || nodes.height < 2) return {};
  const Node& donor = nodes.at(1, 0).count > 0 ? nodes.at(1, 0) : nodes.at(0, 1);
  if (donor.count == 0) return {};
  const auto count = static_cast<float>(donor.count);
  return {kSpacing * view.scaleX * donor.value.x / count, kSpacing * view.scaleY * donor.value.y / count};
}

void InverseMap::averageAndFill(const ScaledView& view) {
  const Plane<Node> nodes = nodes_.view();
  // Relies on the raster order of the loop below: the nodes to the left and above already hold
  // averages, not sums. Filled nodes serve as sources too, so a gap of any width closes.
  const auto fromNeighbours = [&](int x, int y) {
    if (x == 0 && y == 0) return cornerFromNeighbours(view);
    if (y == 0) return nodes.at(x - 1, 0).value;
    if (x == 0) return nodes.at(0, y - 1).value;
    const Point2f left = nodes.at(x - 1, y).value;
    const Point2f upper = nodes.at(x, y - 1).value;
    const Point2f diagonal = nodes.at(x - 1, y - 1).value;
    return Point2f{(left.x + upper.x + diagonal.x) / 3, (left.y + upper.y + diagonal.y) / 3};
  };
  for (int y = 0; y < nodes.height; ++y) {
    for (int x = 0; x < nodes.width; ++x) {
      Node& node = nodes.at(x, y);
      const auto count = static_cast<float>(node.count);
      // Turns the mean from units of samples into positions in the view: a mean of 19.75 becomes
      // 79.
      node.value = node.count > 0 ? Point2f{kSpacing * node.value.x / count, kSpacing * node.value.y / count}
                                  : fromNeighbours(x, y);
    }
  }
}

void InverseMap::row(int y, std::span<Point2f> positions) const {
  const Node* upper = nodes_.row(y / kSpacing);
  // Past the last node row there is nothing to mix with, so the same row serves twice and the
  // positions stay constant. For y = 10, rows 2 and 3 are mixed half and half. Neither y nor the
  // number of positions may exceed the size given to build.
  const Node* lower = nodes_.row(std::min(y / kSpacing + 1, nodes_.height() - 1));
  const float down = static_cast<float>(y % kSpacing) / kSpacing;
  const int width = static_cast<int>(positions.size());

  Point2f left = mix(upper[0].value, lower[0].value, down);
  for (int first = 0; first < width; first += kSpacing) {
    const int next = std::min(first / kSpacing + 1, nodes_.width() - 1);
    const Point2f right = mix(upper[next].value, lower[next].value, down);
    for (int step = 0; step < std::min(kSpacing, width - first); ++step) {
      positions[first + step] = mix(left, right, static_cast<float>(step) / kSpacing);
    }
    // The right end of one stretch is the left end of the next, so each pair of nodes is mixed
    // once per row.
    left = right;
  }
}

}  // namespace zelvorin::fusion
