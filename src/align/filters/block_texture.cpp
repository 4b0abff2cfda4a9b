/*
 * Judges whether two images carry a similar amount of fine texture by comparing the variance of
 * small blocks. A region in mask coordinates is scaled to image pixels and cut into a grid, whose
 * blocks are measured in the first image by several threads. The ten flattest are then picked, and
 * those that qualify are measured at the same place in the second image. The layout is fixed once
 * built and shared by all steps; with it, a record's row and column are enough to find its pixels,
 * provided both images have one size.
 */
#include "align/filters/block_texture.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "runtime/bands.h"
#include "runtime/numeric.h"

namespace zelvorin::align {
namespace {

// The cell grows until one direction has few enough blocks.
constexpr int kSmallestCellPixels = 10;
constexpr int kCellGrowthPixels = 5;
constexpr int kMaxBlocksOnShortSide = 20;

// Highlights hide texture, so a brighter block is unusable; so is one that the mask covers less.
constexpr int kBrightestUsableMean = 200;
constexpr double kMinMaskCoverage = 0.95;
// Real blocks stay far below this: half 0 and half 255 gives about 16256. Unusable blocks
// therefore sort last, and the limit of kMaxComparedVariance shuts them out.
constexpr float kUnusableVariance = 100000;

constexpr int kComparedBlocks = 10;
constexpr float kMaxComparedVariance = 1000;

struct BlockRecord {
  float variance = kUnusableVariance;
  int32_t mean = 0;
  int32_t row = 0;
  int32_t col = 0;
};

// A rectangle of the mask, cut into blocks of the image.
struct BlockLayout {
  BlockLayout(const PlanarImage& image, const PlanarImage& mask, const ImageRect& region)
      : scaleX(static_cast<float>(static_cast<double>(image.width) / mask.width)),
        scaleY(static_cast<float>(static_cast<double>(image.height) / mask.height)),
        left(region.left * scaleX),
        top(region.top * scaleY) {
    const float width = region.width() * scaleX;
    const float height = region.height() * scaleY;
    // For a region of 600 by 450 pixels, cells of 10, 15 and 20 give 45, 30 and 22 rows, all too
    // many; 25 gives 18 rows and 24 columns and ends the search.
    for (;; cell += kCellGrowthPixels) {
      rows = truncateTo(height / cell);
      cols = truncateTo(width / cell);
      if (std::min(rows, cols) <= kMaxBlocksOnShortSide) break;
    }
    // A region less than 10 pixels wide or high has no blocks, and the divisions below would
    // divide by zero.
    if (count() == 0) return;
    // Rounding down can leave a strip at the right and bottom unmeasured: 605 pixels in 24 columns
    // make blocks of 25, which cover 600.
    blockWidth = truncateTo(width / cols);
    blockHeight = truncateTo(height / rows);
  }

  int count() const { return rows * cols; }

  ImageRect pixelsOf(const BlockRecord& block, const ImageRect& bounds) const {
    const int x = truncateTo(left + blockWidth * block.col);
    const int y = truncateTo(top + blockHeight * block.row);
    return clipTo({x, y, x + blockWidth, y + blockHeight}, bounds);
  }

  // These two must stay declared before `left` and `top`, which are computed from them during
  // initialisation.
  float scaleX, scaleY;  // image pixels per mask pixel
  float left, top;
  int cell = kSmallestCellPixels;
  int rows = 0, cols = 0;
  int blockWidth = 0, blockHeight = 0;
};

// Fills in the block's mean, and its variance about that whole number.
void blockStats(Plane<const uint8_t> plane, const BlockLayout& layout, BlockRecord& block) {
  const Plane<const uint8_t> pixels = plane.crop(layout.pixelsOf(block, plane.bounds()));
  // The record keeps the values it came with, so a fresh one stays unusable.
  if (pixels.empty()) return;
  int64_t sum = 0;
  int64_t squares = 0;
  for (int y = 0; y < pixels.height; ++y) {
    for (int pixel : std::span(pixels.row(y), pixels.width)) {
      sum += pixel;
      squares += pixel * pixel;
    }
  }
  const int64_t area = int64_t{pixels.width} * pixels.height;
  const int64_t mean = sum / area;
  block.mean = static_cast<int32_t>(mean);
  // This is the sum of (pixel - mean)² multiplied out. Pixels 1, 2 and 2 have the sum 5 and the
  // mean 1, which gives (9 - 10 + 3) / 3 = 0.67; about the exact mean it would be 0.22.
  block.variance = static_cast<float>(squares - 2 * mean * sum + area * mean * mean) / area;
}

bool isCovered(Plane<const uint8_t> mask, const BlockLayout& layout, const ImageRect& pixels) {
  int64_t inside = 0;
  for (int y = pixels.top; y < pixels.bottom; ++y) {
    const uint8_t* row = mask.row(clampIndex(truncateTo(y / layout.scaleY), mask.height));
    for (int x = pixels.left; x < pixels.right; ++x) {
      inside += row[clampIndex(truncateTo(x / layout.scaleX), mask.width)] != 0;
    }
  }
  // The full block size is the measure, not the clipped rectangle, so pixels cut off by the
  // image's edge count as not covered. A block of 25 by 25 needs 594 of its 625 pixels.
  return layout.blockHeight * kMinMaskCoverage * layout.blockWidth <= inside;
}

void maskedBlockStats(Plane<const uint8_t> plane, Plane<const uint8_t> mask, const BlockLayout& layout,
                      BlockRecord& block) {
  blockStats(plane, layout, block);
  // The mean is tested first, which spares bright blocks the walk over the mask.
  if (block.mean > kBrightestUsableMean || !isCovered(mask, layout, layout.pixelsOf(block, plane.bounds()))) {
    block.variance = kUnusableVariance;
  }
}

void blockStatsParallel(Plane<const uint8_t> plane, Plane<const uint8_t> mask, const BlockLayout& layout,
                        std::span<BlockRecord> records) {
  const auto blockStatsThread = [&](RowRange run) {
    for (int i = run.begin; i < run.end; ++i) {
      // Blocks are numbered row by row: with 24 columns, block 50 is row 2, column 2. A thread
      // writes only the records of its own run, so no lock is needed.
      records[i] = {.row = i / layout.cols, .col = i % layout.cols};
      maskedBlockStats(plane, mask, layout, records[i]);
    }
  };
  runBands({0, layout.count()}, blockStatsThread);
}

// The first passes of an exchange sort. Its order among equal variances decides which blocks are compared.
std::span<BlockRecord> flattestOf(std::span<BlockRecord> records) {
  // With fewer than ten blocks all are returned, and unusable ones may be among them;
  // texturesAgree passes over those.
  const size_t count = std::min<size_t>(records.size(), kComparedBlocks);
  for (size_t i = 0; i < count; ++i) {
    for (BlockRecord& later : records.subspan(i + 1)) {
      if (records[i].variance > later.variance) std::swap(records[i], later);
    }
  }
  return records.first(count);
}

bool texturesAgree(std::span<const BlockRecord> blocksOfA, Plane<const uint8_t> b, const BlockLayout& layout) {
  constexpr int kDarkMean = 50;  // darker regions must agree more closely
  constexpr float kNegligibleTexture = 10;

  float sumA = 0;
  float sumB = 0;
  int meanSum = 0;
  // A copy, because blockStats overwrites the record with the values of `b`. Those of the first
  // image have to be added up before that call.
  for (BlockRecord block : blocksOfA) {
    if (block.variance > kMaxComparedVariance) continue;
    sumA += block.variance;
    meanSum += block.mean;
    blockStats(b, layout, block);
    sumB += block.variance;
  }
  const int mean = meanSum / std::max(static_cast<int>(blocksOfA.size()), 1);
  const float strictness = mean < kDarkMean ? 2.5f : 2.0f;
  // Relates the sums to an area of 100 pixels: a cell of 10 leaves them unchanged, one of 25
  // divides them by 6.25.
  const float cellArea = static_cast<float>(layout.cell) * layout.cell;
  const float textureA = sumA * 100 / cellArea;
  const float textureB = sumB * 100 / cellArea;
  const float larger = std::max(textureA, textureB);
  // Textures of 40 and 22 differ by 18: doubled that is 36, below 40, so they agree, but in a dark
  // region 2.5 times 18 is 45 and they do not. Without comparable blocks both are 0, which counts
  // as agreement.
  return larger < kNegligibleTexture || std::abs(textureA - textureB) * strictness < larger;
}

bool spansMeet(int64_t firstA, int64_t lastA, int64_t firstB, int64_t lastB) {
  // Spans meet when their lengths together reach across their joint extent. 0 to 4 and 4 to 9 give
  // 9 >= 9, while 0 to 4 and 5 to 9 give 8 >= 9, which fails. The 64-bit type keeps the
  // differences from overflowing.
  return (lastA - firstA) + (lastB - firstB) >= std::max(lastA, lastB) - std::min(firstA, firstB);
}

}  // namespace

Status compareBlockTexture(MemHandle mem, const PlanarImage& a, const PlanarImage& b, const PlanarImage& mask,
                           InclusiveRect rect, float& weight) {
  // The mask has to be checked before the layout is built, since its constructor divides by the
  // mask's width and height.
  if (mask.bounds().empty() || !sameSize(a, b)) return Status::kBadArgument;
  const BlockLayout layout(a, mask, clipInclusive(rect, mask.bounds()));
  Buffer<BlockRecord> records(mem);
  RETURN_IF_FAILED(records.allocate(layout.count()));
  blockStatsParallel(a.luma(), mask.luma(), layout, records);
  weight = texturesAgree(flattestOf(records), b.luma(), layout) ? 1.0f : 0.0f;
  return Status::kOk;
}

bool rectProjectionsOverlap(InclusiveRect a, InclusiveRect b) {
  return spansMeet(a.left, a.right, b.left, b.right) || spansMeet(a.top, a.bottom, b.top, b.bottom);
}

}  // namespace zelvorin::align
