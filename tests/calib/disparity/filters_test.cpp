/*
 * Checks the filters that follow the matching against slow, plain references: a sorted window, a
 * recursive flood fill, a smoothing done pixel by pixel and a dense linear solve. Small hand-built
 * inputs cover the limits of fillFlaggedRegions and the merging of sparse rows. The median, the
 * region fill, the smoothing and the solver write their results over their input, so references
 * are computed, or inputs cloned, before the call.
 */
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "calib/disparity/bilateral_solver.h"
#include "calib/disparity/median_filter.h"
#include "calib/disparity/regions.h"
#include "calib/disparity/temporal.h"
#include "tests/support/images.h"

namespace zelvorin::calib {
namespace {

using test::TestImage;

TEST(MedianFilter, SortsEachWindowAndKeepsTheBorder) {
  const OwnedTaskPool pool(TaskPool_Create(kHeap, 4));
  // No 3 x 3 window fits into the 9 x 2 picture, so the filter must return it unchanged. Side 5
  // leaves a border of two pixels.
  for (const auto& [width, height, side] : {std::array{71, 13, 3}, {5, 3, 3}, {9, 2, 3}, {12, 11, 5}}) {
    const TestImage source = test::randomImage(width, height, side, ZQ_COLOR_FMT_GRAY, 2);
    TestImage expected = source.clone();
    const int radius = side / 2;
    for (int y = radius; y < height - radius; ++y) {
      for (int x = radius; x < width - radius; ++x) {
        std::vector<uint8_t> window;
        for (int i = 0; i < side * side; ++i)
          window.push_back(source->luma().at(x - radius + i % side, y - radius + i / side));
        std::sort(window.begin(), window.end());
        expected->luma().at(x, y) = window[window.size() / 2];
      }
    }
    TestImage filtered = source.clone();
    ASSERT_EQ(medianFilter8u(kHeap, filtered->luma(), side, pool.get()), Status::kOk);
    EXPECT_TRUE(test::imagesMatch(*filtered, *expected)) << width;
  }
}

TEST(Regions, LabelsMatchAFloodFill) {
  for (const auto& [width, height] : {std::pair{31, 23}, {1, 9}, {9, 1}}) {
    TestImage values = test::randomImage(width, height, 3);
    for (uint8_t& value : std::span(values->plane[0], width * height)) value %= 2;
    std::vector<uint32_t> expected(width * height);
    uint32_t next = 1;
    const std::function<void(int, int, int)> flood = [&](int x, int y, int value) {
      if (!values->bounds().contains(x, y) || values->luma().at(x, y) != value) return;
      uint32_t& label = expected[y * values->width + x];
      if (label != 0) return;
      label = next;
      for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) flood(x + dx, y + dy, value);
    };
    // Starting the floods in row order numbers the regions by their first pixel, and
    // labelEqualRegions has to give the same numbers. Labels begin at 1 because 0 marks an
    // unvisited pixel; `next` ends one above the last label, which is also the value the function
    // returns.
    for (int i = 0; i < width * height; ++i) {
      if (expected[i] != 0) continue;
      flood(i % width, i / width, values->plane[0][i]);
      ++next;
    }
    std::vector<uint32_t> labels(width * height);
    EXPECT_EQ(labelEqualRegions(kHeap, values->luma(), {labels.data(), width, height}), next);
    EXPECT_EQ(labels, expected);
  }
}

TestImage checkerboard(int width, int height, uint8_t even, uint8_t odd) {
  TestImage image(width, height);
  for (int i = 0; i < width * height; ++i) image->plane[0][i] = (i % width + i / width) % 2 == 0 ? even : odd;
  return image;
}

// Three upright stripes of 100 x 100 pixels in all, with a patch that touches one, two or all of them.
TEST(Regions, UnreliableOnesTakeTheirFirstReliableNeighbour) {
  // Patches of 18 and 20 pixels bracket the tiny limit, with two neighbours; 99 and 100 bracket
  // the small limit, with one. A patch of 16 that touches three regions is kept, unless the gray
  // contrast is low. Of 120 disparities, indices 10 and 110 are kept and 9 and 111 replaced, even
  // with 900 pixels. A kept patch shows twice its index, a replaced one the 60 or 100 of the left
  // or right stripe.
  const struct {
    const char* name;
    ImageRect patch;
    uint8_t value;
    bool textured;
    uint8_t expected;
  } cases[] = {
      {"tiny, two neighbours", {47, 10, 50, 16}, 80, true, 60},  {"just not tiny", {46, 10, 50, 15}, 80, true, 160},
      {"small, one neighbour", {70, 10, 79, 21}, 80, true, 100}, {"just not small", {70, 10, 80, 20}, 80, true, 160},
      {"tiny, three neighbours", {46, 0, 54, 2}, 80, true, 160}, {"flat and compact", {46, 0, 54, 2}, 80, false, 60},
      {"low in the range", {60, 10, 90, 40}, 9, true, 100},      {"lowest trusted", {60, 10, 90, 40}, 10, true, 20},
      {"high in the range", {60, 10, 90, 40}, 111, true, 100},   {"highest trusted", {60, 10, 90, 40}, 110, true, 220},
  };
  for (const auto& c : cases) {
    // Scale 1 draws the index plane and scale 2 the disparities. The expected picture differs only
    // inside the patch, so a change to a stripe fails too.
    const auto draw = [&](int scale, uint8_t patchValue) {
      TestImage image(100, 100);
      image.fill(30 * scale);
      fillPlane(image->luma().crop({48, 0, 52, 100}), 40 * scale);
      fillPlane(image->luma().crop({52, 0, 100, 100}), 50 * scale);
      fillPlane(image->luma().crop(c.patch), patchValue);
      return image;
    };
    const TestImage gray = checkerboard(100, 100, 0, c.textured ? 255 : 80);
    TestImage disparity = draw(2, 2 * c.value);
    ASSERT_EQ(fillFlaggedRegions(kHeap, gray->luma(), disparity->luma(), draw(1, c.value)->luma(), 120, {}),
              Status::kOk);
    EXPECT_TRUE(test::imagesMatch(*disparity, *draw(2, c.expected))) << c.name;
  }
}

TEST(Regions, FillingSpreadsAgainstTheLabelOrderOrFlattens) {
  const auto fill = [](std::vector<uint8_t> index) {
    std::vector<uint8_t> disparity = {1, 2, 3, 4, 5, 6};
    const Plane<const uint8_t> plane(index.data(), 6, 1);
    EXPECT_EQ(fillFlaggedRegions(kHeap, plane, {disparity.data(), 6, 1}, plane, 120, {}), Status::kOk);
    return disparity;
  };
  // Only the last region keeps its values. Its last one, 6, travels left through three regions of
  // low index, against the order of their labels.
  EXPECT_EQ(fill({1, 2, 3, 3, 50, 50}), (std::vector<uint8_t>{6, 6, 6, 6, 5, 6}));
  // Each index is below 10 here, so there is no reliable region to take from, and each is
  // flattened to its own last disparity: 3, 4, 5 become 5, 5, 5.
  EXPECT_EQ(fill({1, 1, 2, 2, 2, 3}), (std::vector<uint8_t>{2, 2, 5, 5, 5, 6}));
}

TEST(Regions, TooManyAreLeftAlone) {
  for (const int regionCount : {19999, 20000}) {
    const TestImage index = checkerboard(regionCount, 1, 50, 1);
    TestImage disparity = index.clone();
    TestImage regionImage = index.clone();
    ASSERT_EQ(fillFlaggedRegions(kHeap, index->luma(), disparity->luma(), index->luma(), 120, regionImage->luma()),
              Status::kOk);
    // In a single row of alternating values each pixel is a region. The region plane starts as a
    // copy of the index, so the 50 at pixel 4 shows that 20000 regions leave it unwritten.
    EXPECT_EQ(regionImage->plane[0][4], regionCount < 20000 ? 0 : 50);
  }
}

TEST(TemporalSmoothing, FavoursThePreviousPixelsOfTheSameColour) {
  // Disparities, confidences, colours. The fifth pixel lies outside the first one's window.
  uint8_t before[] = {100, 210, 210, 210, 0, 10, 50, 50, 50, 255, 0, 0, 0, 40, 40, 40, 40, 40, 40, 40, 40, 40, 0, 0, 0};
  // The 25 bytes are five disparities, five confidences and five colours of three bytes. The first
  // pixel's colour is 0, so the previous ones differ from it by 0 or 3 * 40 = 120, and 1 / 15 to 1
  // / 135 is 9 : 1. The means are (9 * 100 + 3 * 210) / 12 = 127.5 and (9 * 10 + 3 * 50) / 12 =
  // 20.
  uint8_t now[25] = {51, 0, 0, 0, 0, 200};
  colorWeightedSmooth({now, 5, 1}, {before, 5, 1});
  // The weights are 9 : 1 : 1 : 1.
  EXPECT_EQ(now[0], 105);  // 0.7 * 127.5 + 0.3 * 51, rounded up
  EXPECT_EQ(now[5], 74);   // 0.7 * 20 + 0.3 * 200
}

// A frame of two colours, with disparities to match, that meet at column `edge`; each value is a little noisy.
std::vector<uint8_t> twoColourFrame(std::mt19937& random, int width, int height, int edge) {
  std::vector<uint8_t> block(GridFrame::kBytesPerPixel * width * height);
  // The loops below overwrite the disparities and colours, so only the confidences stay random
  // over the full byte range.
  for (uint8_t& value : block) value = static_cast<uint8_t>(random());
  const GridFrame frame(block.data(), width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool right = x >= edge;
      frame.disparity.row(y)[x] = static_cast<uint8_t>((right ? 150 : 40) + random() % 20);
      for (int channel = 0; channel < 3; ++channel) {
        // Summed over the channels, colours on one side differ by at most 3 * 23 = 69, and across
        // the edge by at least 137 + 92 + 47 = 276.
        const int base = right ? 190 - 20 * channel : 30 + 25 * channel;
        frame.guide.row(y)[3 * x + channel] = static_cast<uint8_t>(base + random() % 24);
      }
    }
  }
  return block;
}

// The smoothing written out pixel by pixel into `out`: 0.7 of the previous values in the 7 x 7 window, each weighted
// by 1 / (colour distance + 15), plus 0.3 of the pixel's present value.
void smoothPixelByPixel(const GridFrame& present, const GridFrame& previous, const GridFrame& out) {
  const int width = present.disparity.width;
  const int height = present.disparity.height;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      float weights = 0;
      float disparities = 0;
      float confidences = 0;
      for (int dy = -3; dy <= 3; ++dy) {
        for (int dx = -3; dx <= 3; ++dx) {
          if (x + dx < 0 || x + dx >= width || y + dy < 0 || y + dy >= height) continue;
          int distance = 0;
          for (int channel = 0; channel < 3; ++channel) {
            distance +=
                std::abs(present.guide.row(y)[3 * x + channel] - previous.guide.row(y + dy)[3 * (x + dx) + channel]);
          }
          const float weight = 1.0f / static_cast<float>(distance + 15);
          weights += weight;
          disparities += weight * previous.disparity.row(y + dy)[x + dx];
          confidences += weight * previous.confidence.row(y + dy)[x + dx];
        }
      }
      const auto blend = [&](float sum, uint8_t value) {
        // Adding the half in double keeps that addition from rounding; truncation then rounds to
        // the nearest value, so 104.55 gives 105.
        return static_cast<uint8_t>(std::trunc(static_cast<double>(0.7f * sum / weights + 0.3f * value) + 0.5));
      };
      out.disparity.row(y)[x] = blend(disparities, present.disparity.row(y)[x]);
      out.confidence.row(y)[x] = blend(confidences, present.confidence.row(y)[x]);
    }
  }
}

// Near an edge the colour distances range widely, so the weights' bias shows in the rounding of many pixels.
TEST(TemporalSmoothing, WeighsEachPreviousPixelByItsColourDistance) {
  constexpr int kWidth = 12;
  constexpr int kHeight = 9;
  std::mt19937 random(7);
  std::vector<uint8_t> previousBlock = twoColourFrame(random, kWidth, kHeight, 5);
  std::vector<uint8_t> presentBlock = twoColourFrame(random, kWidth, kHeight, 6);  // the edge moved by a column
  std::vector<uint8_t> expectedBlock = presentBlock;
  const GridFrame previous(previousBlock.data(), kWidth, kHeight);
  const GridFrame present(presentBlock.data(), kWidth, kHeight);
  const GridFrame expected(expectedBlock.data(), kWidth, kHeight);
  smoothPixelByPixel(present, previous, expected);

  colorWeightedSmooth(present, previous);
  EXPECT_TRUE(test::planesMatch(present.disparity, expected.disparity));
  EXPECT_TRUE(test::planesMatch(present.confidence, expected.confidence));
}

using Dense = std::vector<std::vector<double>>;

Dense toDense(const CsrMatrix& matrix) {
  Dense dense(matrix.size(), std::vector<double>(matrix.size()));
  for (int row = 0; row < matrix.size(); ++row) {
    // The first size() values are the diagonal. The other entries of a row lie from indices[row]
    // up to indices[row + 1], with column and value at the same position in the two arrays.
    dense[row][row] = matrix.values[row];
    for (int at = matrix.indices[row]; at < matrix.indices[row + 1]; ++at)
      dense[row][matrix.indices[at]] += matrix.values[at];
  }
  return dense;
}

TEST(SparseMatrix, SumMergesColumnsAndDropsWhatCancels) {
  const auto firstRow = [](std::initializer_list<std::pair<int, float>> entries) {
    CsrMatrix matrix;
    EXPECT_EQ(matrix.allocate(4, entries.size()), Status::kOk);
    std::fill_n(matrix.values.data(), 4, 1.0f);
    int next = matrix.firstEntry();
    for (const auto& [column, value] : entries) matrix.setEntry(next++, 0, column, value);
    std::fill_n(matrix.indices.data() + 1, 4, next);
    return matrix;
  };
  CsrMatrix sum;
  // Column 1 gets 5 - 5 and must vanish, column 3 gets 2 + 1, and the two unit diagonals add up to
  // 2.
  ASSERT_EQ(csrAdd(kHeap, sum, firstRow({{3, 2}, {1, 5}}), firstRow({{1, -5}, {2, 7}, {3, 1}})), Status::kOk);
  EXPECT_EQ(toDense(sum), (Dense{{2, 0, 7, 3}, {0, 2, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 2}}));
  EXPECT_EQ(sum.offDiagonalCount(), 2);
  // The sum does not sort its columns: 3 comes first, as it does in the first operand.
  EXPECT_EQ(sum.indices[sum.firstEntry()], 3);

  // Not symmetric, so the solver needs the true transpose.
  std::array<float, 4> x = {};
  // The right side is the matrix times (1, 2, 3, 4); its first entry is 2 * 1 + 7 * 3 + 3 * 4 =
  // 35.
  ASSERT_TRUE(conjugateGradientSolve(kHeap, x, sum, std::array<float, 4>{35, 4, 6, 8}));
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(x[i], i + 1, 1e-3);
}

TEST(BilateralSolver, CellsGrowWithThePictureAndHoldAColourPerPixel) {
  const auto countVertices = [](const TestImage& guide) {
    CsrMatrix blur;
    std::vector<int32_t> vertices(guide->width / 3 * guide->height);
    return buildGridMatrix(kHeap, blur, {vertices.data(), guide->width / 3, guide->height}, guide->luma());
  };
  // One colour gives one vertex per cell. 360 x 270 is 97200 pixels and gets cells of 8, the 34th
  // row being incomplete; 320 x 304 is 97280 pixels and gets cells of 16.
  EXPECT_EQ(countVertices(TestImage(3 * 360, 270).fill(255)), 45 * 34);
  TestImage guide(3 * 320, 304);
  EXPECT_EQ(countVertices(guide.fill(255)), 20 * 19);
  for (int i = 0; i < 320 * 304; ++i) {
    // Steps of 8 give each column and each row of a 16 x 16 cell its own colour bin, so no two
    // pixels share a vertex.
    guide->plane[0][3 * i] = i % 16 * 8;
    guide->plane[0][3 * i + 1] = i / 320 % 16 * 8;
  }
  EXPECT_EQ(countVertices(guide), 320 * 304);
}

// Builds the same system with a dense matrix, and solves it by elimination.
TestImage solveDensely(Plane<const uint8_t> guide, Plane<const uint8_t> target, const std::vector<float>& confidence) {
  // A vertex is a box of side 8 in column, row and the three colour channels. Pixels in the same
  // box share one unknown, and only boxes that hold a pixel are listed.
  std::vector<std::array<int, 5>> vertices;
  std::vector<size_t> vertexOf;
  for (int i = 0; i < target.width * target.height; ++i) {
    const uint8_t* color = guide.data + 3 * i;
    const std::array<int, 5> vertex = {i % target.width / 8, i / target.width / 8, color[0] / 8, color[1] / 8,
                                       color[2] / 8};
    vertexOf.push_back(std::find(vertices.begin(), vertices.end(), vertex) - vertices.begin());
    if (vertexOf.back() == vertices.size()) vertices.push_back(vertex);
  }
  const size_t n = vertices.size();
  Dense system(n, std::vector<double>(n + 1));
  const auto blur = [&](size_t a, size_t b) {
    int steps = 0;
    for (int axis = 0; axis < 5; ++axis) steps += std::abs(vertices[a][axis] - vertices[b][axis]);
    // The weight is 10 on the vertex itself, 1 for a single step along one axis, and 0 beyond,
    // diagonal neighbours included.
    return steps == 0 ? 10 : steps == 1;
  };
  std::vector<double> mass(n), scale(n, 1);
  for (size_t i = 0; i < vertexOf.size(); ++i) {
    ++mass[vertexOf[i]];
    system[vertexOf[i]][vertexOf[i]] += 16 + confidence[i];
    system[vertexOf[i]][n] += confidence[i] * target.data[i];
  }
  for (int round = 0; round < 5; ++round) {
    // Each round brings the row sums of scale * blur * scale closer to the pixel counts. `blurred`
    // is complete before a scale changes, so a round works from the old values throughout.
    std::vector<double> blurred(n);
    for (size_t i = 0; i < n * n; ++i) blurred[i / n] += blur(i / n, i % n) * scale[i % n];
    for (size_t v = 0; v < n; ++v) scale[v] = std::sqrt(mass[v] * scale[v] / blurred[v]);
  }
  // Together with the 16 per pixel on the diagonal, this penalises differences between
  // neighbouring vertices; where a row sum equals its pixel count, a constant picture costs
  // nothing.
  for (size_t i = 0; i < n * n; ++i) system[i / n][i % n] -= 16 * scale[i / n] * blur(i / n, i % n) * scale[i % n];
  for (size_t pivot = 0; pivot < n; ++pivot) {
    for (size_t row = 0; row < n; ++row) {
      // Clears the column both above and below the pivot, so that each unknown ends as a single
      // division. Rows are not swapped, so a pivot must not be 0.
      const double factor = row == pivot ? 0 : system[row][pivot] / system[pivot][pivot];
      for (size_t column = 0; column <= n; ++column) system[row][column] -= factor * system[pivot][column];
    }
  }
  TestImage solved(target.width, target.height);
  for (size_t i = 0; i < vertexOf.size(); ++i)
    solved->plane[0][i] = system[vertexOf[i]][n] / system[vertexOf[i]][vertexOf[i]];
  return solved;
}

TEST(BilateralSolver, MatchesADenseSolveAndKeepsTheEdge) {
  constexpr int kWidth = 37;
  constexpr int kHeight = 21;
  constexpr int kEdge = 19;
  std::mt19937 random(1);
  TestImage guide(3 * kWidth, kHeight);
  TestImage target(kWidth, kHeight);
  std::vector<float> confidence;
  for (int i = 0; i < kWidth * kHeight; ++i) {
    const bool left = i % kWidth < kEdge;
    // Colours 36 to 43 fall into bins 4 and 5, and 244 to 251 into bins 30 and 31. The blur
    // therefore never links the two sides, even in the cells of columns 16 to 23, which the edge
    // cuts.
    std::generate_n(guide->plane[0] + 3 * i, 3, [&] { return (left ? 36 : 244) + random() % 8; });
    target->plane[0][i] = (left ? 30 : 150) + random() % 61;
    confidence.push_back(0.1f + static_cast<float>(random() % 80) / 100);
  }
  const TestImage expected = solveDensely(guide->luma(), target->luma(), confidence);
  const TestImage noisy = target.clone();

  // Without confidence the target must stay as it was, so the second solve still starts from the
  // same noisy input as the dense one.
  const std::vector<float> none(confidence.size());
  ASSERT_EQ(bilateralGridSolve(kHeap, guide->luma(), target->luma(), {none.data(), kWidth, kHeight}), Status::kOk);
  EXPECT_TRUE(test::imagesMatch(*target, *noisy));

  ASSERT_EQ(bilateralGridSolve(kHeap, guide->luma(), target->luma(), {confidence.data(), kWidth, kHeight}),
            Status::kOk);
  EXPECT_TRUE(test::imagesMatch(*target, *expected, 2));
  for (int y = 0; y < kHeight; ++y) {
    // The targets span 30 to 90 on the left and 150 to 210 on the right, with middles of 60 and
    // 180. Mixing across the edge would pull columns 18 and 19 together.
    EXPECT_NEAR(target->luma().at(kEdge - 1, y), 60, 12);
    EXPECT_NEAR(target->luma().at(kEdge, y), 180, 12);
  }
}

}  // namespace
}  // namespace zelvorin::calib
