/*
 * Codes each pixel of a gray image by comparing its window with the window's mean, then fills a
 * cost volume from the codes of two images. censusWorker takes a row in short runs, computing the
 * means first and then one byte plane of the codes at a time. censusCostWorker compares one code
 * of the first image with a run of candidates in the second, so both sets of codes must be
 * finished before it starts. Its fast and its position-by-position path both end in
 * combineDistances and give the same costs.
 */
#include "calib/disparity/census.h"

#include <algorithm>
#include <bit>

#include "runtime/wide_vectors.h"

namespace zelvorin::calib {
namespace {

constexpr int kWindowSide = 5;
constexpr int kWindowRadius = kWindowSide / 2;
constexpr int kWindowArea = kWindowSide * kWindowSide;
constexpr int kBorder = kWindowRadius + 1;  // one more than the window needs
constexpr int kRunPixels = 512;             // of a row, coded together out of buffers on the stack

// `window` is the top left pixel of the first window.
void windowMeans(const uint8_t* window, ptrdiff_t stride, int count, uint8_t* __restrict means) {
  // Summing five rows per column first lets neighbouring windows share the column sums. A column
  // reaches at most 5 * 255 = 1275 and a window 25 * 255 = 6375, so 16 bits are enough.
  uint16_t columnSums[kRunPixels + kWindowSide];
  for (int x = 0; x < count + kWindowSide - 1; ++x) {
    uint16_t sum = 0;
    for (int row = 0; row < kWindowSide; ++row) sum += window[row * stride + x];
    columnSums[x] = sum;
  }
  for (int x = 0; x < count; ++x) {
    uint16_t sum = 0;
    for (int column = 0; column < kWindowSide; ++column) sum += columnSums[x + column];
    // Rounds down: a sum of 274 gives 10, not 10.96, so a pixel of 10 still sets its bit. In a
    // flat window every bit is set.
    means[x] = static_cast<uint8_t>(sum / kWindowArea);
  }
}

template <int kByte>
void codeByte(const uint8_t* window, ptrdiff_t stride, const uint8_t* means, int count, uint8_t* __restrict out) {
  for (int x = 0; x < count; ++x) {
    uint8_t bits = 0;
    for (int bit = 0; bit < std::min(8, kWindowArea - 8 * kByte); ++bit) {
      // Counts back from the bottom right pixel, 24. Byte 1, bit 2 is pixel 24 - 8 - 2 = 14, in
      // row 2 and column 4; byte 3 has a single bit, for pixel 0.
      const int pixel = kWindowArea - 1 - 8 * kByte - bit;
      const uint8_t value = window[pixel / kWindowSide * stride + pixel % kWindowSide + x];
      bits |= value >= means[x] ? static_cast<uint8_t>(1 << bit) : uint8_t{0};
    }
    out[x] = bits;
  }
}

void censusWorker(Plane<const uint8_t> gray, CensusCodes& codes, RowRange rows) {
  for (int y = rows.begin; y < rows.end; ++y) {
    const ptrdiff_t rowStart = ptrdiff_t{y} * gray.width;
    // Clears the whole row first, so that the border columns, and the rows skipped next, hold code
    // 0.
    for (int i = 0; i < CensusCodes::kBytes; ++i) std::fill_n(codes.plane(i) + rowStart, gray.width, 0);
    if (y < kBorder || y >= gray.height - kBorder) continue;
    for (int x = kBorder; x < gray.width - kBorder; x += kRunPixels) {
      const int count = std::min(kRunPixels, gray.width - kBorder - x);
      const uint8_t* window = gray.row(y - kWindowRadius) + x - kWindowRadius;
      uint8_t means[kRunPixels];
      windowMeans(window, gray.stride, count, means);
      codeByte<0>(window, gray.stride, means, count, codes.plane(0) + rowStart + x);
      codeByte<1>(window, gray.stride, means, count, codes.plane(1) + rowStart + x);
      codeByte<2>(window, gray.stride, means, count, codes.plane(2) + rowStart + x);
      codeByte<3>(window, gray.stride, means, count, codes.plane(3) + rowStart + x);
    }
  }
}

constexpr uint8_t combineDistances(uint8_t a, uint8_t b, uint8_t c) {
  // Distances of 4, 7 and 2 cost 13 + 3 * 2 = 19.
  const uint8_t best = std::min(std::min(a, b), c);
  return static_cast<uint8_t>(a + b + c + 3 * best);
}

// The number of set bits of each half of a byte, in that half.
constexpr uint8_t countBitsByNibble(uint8_t bits) {
  // For 0xB7 the pairs are 0xB7 - 0x51 = 0x66, and the result is 0x22 + 0x11 = 0x33: three bits in
  // each half.
  const auto pairs = static_cast<uint8_t>(bits - ((bits >> 1) & 0x55));
  return static_cast<uint8_t>((pairs & 0x33) + ((pairs >> 2) & 0x33));
}

// The Hamming distances of `code` to the codes at `count` consecutive positions inside the plane.
void distancesOfRun(uint32_t code, const CensusCodes& second, ptrdiff_t start, int count, uint8_t* __restrict out) {
  const uint8_t* low = second.plane(0) + start;
  const uint8_t* middle = second.plane(1) + start;
  const uint8_t* high = second.plane(2) + start;
  const uint8_t* top = second.plane(3) + start;
  const auto byte = [code](int index) { return static_cast<uint8_t>(code >> 8 * index); };
  for (int k = 0; k < count; ++k) {
    // The top byte holds one bit, so no nibble of the sum exceeds 13.
    const auto nibbles =
        static_cast<uint8_t>(countBitsByNibble(low[k] ^ byte(0)) + countBitsByNibble(middle[k] ^ byte(1)) +
                             countBitsByNibble(high[k] ^ byte(2)) + (top[k] ^ byte(3)));
    out[k] = static_cast<uint8_t>((nibbles & 0x0F) + (nibbles >> 4));
  }
}

void costsOfRun(uint32_t code, const CensusCodes& second, ptrdiff_t start, int count, uint8_t* __restrict costs) {
  // `count` must not exceed kMaxDisparityCount, or these rows overflow.
  uint8_t distances[3][kMaxDisparityCount];
  for (int row = 0; row < 3; ++row) {
    distancesOfRun(code, second, start + (row - 1) * second.width(), count, distances[row]);
  }
  for (int k = 0; k < count; ++k) costs[k] = combineDistances(distances[0][k], distances[1][k], distances[2][k]);
}

uint8_t costAt(uint32_t code, const CensusCodes& second, ptrdiff_t position, ptrdiff_t across) {
  // A position outside the image has code 0, so its distance is the number of bits set in `code`.
  const auto distance = [&](ptrdiff_t at) { return static_cast<uint8_t>(std::popcount(code ^ second.at(at))); };
  return combineDistances(distance(position - across), distance(position), distance(position + across));
}

void censusCostWorker(const DisparitySearch& search, const CensusCodes& first, const CensusCodes& second,
                      CostVolume& volume, RowRange gridRows) {
  const ptrdiff_t width = first.width();
  const int count = volume.paddedDepth();
  for (int row = gridRows.begin; row < gridRows.end; ++row) {
    for (int column = 0; column < volume.width(); ++column) {
      const ptrdiff_t x = column * search.columnDivisor;
      const ptrdiff_t y = row * search.rowDivisor;
      const uint32_t code = first.at(y * width + x);
      uint8_t* costs = volume.at(column, row);
      // A candidate beyond either end of a row is taken from the neighbouring row.
      const ptrdiff_t start = y * width + x - search.maxDisparity;
      if (search.alongColumns()) {
        for (int k = 0; k < count; ++k) {
          // Candidate k lies maxDisparity - k rows above y, held within the rows that have codes.
          // With y = 5 and maxDisparity = 10, k = 0 asks for row -5 and gets row 3. The three
          // codes compared lie side by side in that row, hence the step of 1.
          const ptrdiff_t wanted = std::max<ptrdiff_t>(y - search.maxDisparity + k, kBorder);
          costs[k] = costAt(code, second, std::min<ptrdiff_t>(wanted, first.height() - kBorder - 1) * width + x, 1);
        }
      } else if (start >= width && start + count + width <= second.pixelCount()) {
        // Reads the planes without bounds checks, so the condition keeps the run one row above and
        // the run one row below inside them. Other runs go through at(), which does check.
        costsOfRun(code, second, start, count, costs);
      } else {
        for (int k = 0; k < count; ++k) costs[k] = costAt(code, second, start + k, width);
      }
    }
  }
}

}  // namespace

uint32_t CensusCodes::at(ptrdiff_t position) const {
  if (position < 0 || position >= pixelCount()) return 0;
  uint32_t code = 0;
  for (int i = 0; i < kBytes; ++i) code |= uint32_t{plane(i)[position]} << 8 * i;
  return code;
}

void censusTransformBands(Plane<const uint8_t> gray, CensusCodes& codes, TaskPool* pool) {
  // The worker places its rows by gray.width, so a different size would misplace codes or write
  // past the planes.
  assert(codes.width() == gray.width && codes.height() == gray.height);
  runSlices(pool, gray.rows(), [&](RowRange rows) { withWideVectors([&] { censusWorker(gray, codes, rows); }); });
}

void censusCostBands(const DisparitySearch& search, const CensusCodes& first, const CensusCodes& second,
                     CostVolume& volume, bool skip, TaskPool* pool) {
  const int lastRow = volume.height() - 1;
  if (lastRow < 0) return;
  if (!skip) {
    // A volume of 5 rows computes rows 1 to 3. With one or two rows the range is {1, 1}, which is
    // empty.
    runSlices(pool, {1, std::max(lastRow, 1)},
              [&](RowRange rows) { withWideVectors([&] { censusCostWorker(search, first, second, volume, rows); }); });
  }
  // Relies on the rows lying back to back, as each fill ends where the next row starts.
  for (const int row : {0, lastRow}) std::fill(volume.at(0, row), volume.at(0, row + 1), 0);
}

}  // namespace zelvorin::calib
