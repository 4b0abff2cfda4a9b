#include "qel/features/fast.h"

#include <algorithm>
#include <span>

#include "qel/kernel_support.h"
#include "runtime/wide_vectors.h"

namespace zelvorin::qel {
namespace {

// The largest circle's radius. The smaller circles keep the same distance from the edges.
constexpr int kMargin = 3;
constexpr int kLanes = 32;

struct Offset {
  int dx;
  int dy;
};

constexpr Offset kOffsets8[] = {{0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}};
constexpr Offset kOffsets12[] = {{0, 2},  {1, 2},   {2, 1},   {2, 0},  {2, -1}, {1, -2},
                                 {0, -2}, {-1, -2}, {-2, -1}, {-2, 0}, {-2, 1}, {-1, 2}};
constexpr Offset kOffsets16[] = {{0, 3},  {1, 3},   {2, 2},   {3, 1},   {3, 0},  {3, -1}, {2, -2}, {1, -3},
                                 {0, -3}, {-1, -3}, {-2, -2}, {-3, -1}, {-3, 0}, {-3, 1}, {-2, 2}, {-1, 3}};

std::span<const Offset> circleOf(FastDetector::Type type) {
  switch (type) {
    case FastDetector::kCircle8: return kOffsets8;
    case FastDetector::kCircle12: return kOffsets12;
    case FastDetector::kCircle16: return kOffsets16;
  }
  return {};
}

// The kinds of corner, darker or brighter, that are still possible if a run must hold one pixel of every pair (k,
// k + 8). On the large circle it does anyway. The small circles get the very same test, and lose some corners to it.
int preTest(const FastDetector& detector, const uint8_t* centre) {
  const uint8_t* classOf = detector.thresholdTable.data() + 255 - *centre;
  int kinds = FastDetector::kDarker | FastDetector::kBrighter;
  for (int k = 0; k < 8; ++k) kinds &= classOf[centre[detector.pixel[k]]] | classOf[centre[detector.pixel[k + 8]]];
  return kinds;
}

// `outer` of `inner` over each run of more than half the circle. The runs from an even pixel and from the next share
// all but one pixel, and their common part is made of pairs.
template <int kCircle, typename Inner, typename Outer>
uint8_t bestRun(const std::array<uint8_t, kCircle>& circle, Inner inner, Outer outer) {
  constexpr int kPairs = kCircle / 2;
  std::array<uint8_t, kPairs> pairs;
  for (int k = 0; k < kPairs; ++k) pairs[k] = inner(circle[2 * k + 1], circle[(2 * k + 2) % kCircle]);
  uint8_t best = 0;
#pragma GCC unroll 8
  for (int k = 0; k < kPairs; ++k) {
    uint8_t run = outer(circle[2 * k], circle[(2 * k + kPairs + 1) % kCircle]);
    for (int pair = 0; pair < kPairs / 2; ++pair) run = inner(run, pairs[(k + pair) % kPairs]);
    best = k == 0 ? run : outer(best, run);
  }
  return best;
}

constexpr auto kLower = [](uint8_t a, uint8_t b) { return a < b ? a : b; };
constexpr auto kHigher = [](uint8_t a, uint8_t b) { return a > b ? a : b; };

// A corner's contrast is the most by which a whole run differs from it, which is above the threshold. Other pixels
// get 0. Measuring every pixel without a branch is faster than rejecting most of them early.
template <int kCircle>
void measureContrast(const FastDetector& detector, const uint8_t* pixels, uint8_t* contrast, int count) {
  const auto offsets = detector.pixel;
  const auto threshold = static_cast<uint8_t>(detector.threshold);
  generateInBlocks<kCircle == 16 ? kLanes : 1>(contrast, count, [&](ptrdiff_t x) -> uint8_t {
    std::array<uint8_t, kCircle> circle;
    for (int k = 0; k < kCircle; ++k) circle[k] = (pixels + offsets[k])[x];
    const uint8_t centre = pixels[x];
    const uint8_t darker = centre - kLower(centre, bestRun<kCircle>(circle, kHigher, kLower));
    const uint8_t brighter = kHigher(centre, bestRun<kCircle>(circle, kLower, kHigher)) - centre;
    bool isCorner = kHigher(darker, brighter) > threshold;
    if constexpr (kCircle < 16) {
      isCorner =
          isCorner && (preTest(detector, pixels + x) & (darker > 0 ? FastDetector::kDarker : FastDetector::kBrighter));
    }
    return isCorner ? kHigher(darker, brighter) : 0;
  });
}

constexpr int cornerScore(uint8_t contrast) { return contrast - 1; }

// Keeps the corners that outscore their neighbours. A pixel that is no corner scores 0, like a contrast of 1.
void suppressNonMaxima(const uint8_t* above, const uint8_t* middle, const uint8_t* below, uint8_t* kept, int count) {
  generateInBlocks<kLanes>(kept, count, [&](ptrdiff_t x) -> uint8_t {
    uint8_t rival = kHigher(1, kHigher(middle[x - 1], middle[x + 1]));
    for (int dx = -1; dx <= 1; ++dx) rival = kHigher(rival, kHigher(above[x + dx], below[x + dx]));
    return middle[x] > rival ? middle[x] : 0;
  });
}

// Calls visit(x) for each byte that is not 0. Few are, so whole words are skipped; the row ends in a word of zeros.
template <typename Visit>
void forEachNonZero(const uint8_t* row, int count, const Visit& visit) {
  constexpr int kWord = sizeof(uint64_t);
  for (int start = 0; start < count; start += kWord) {
    if (loadUnaligned<uint64_t>(row + start) == 0) continue;
    for (int x = start; x < start + kWord; ++x) {
      if (row[x] != 0) visit(x);
    }
  }
}

template <int kCircle>
void detect(const FastDetector& detector, const Mat& image, Vector<FastKeyPoint>& keypoints) {
  const int count = image.cols - 2 * kMargin;
  const size_t stride = 1 + count + sizeof(uint64_t);  // zeros before and after each row
  Scratch<uint8_t> rows(4 * stride);
  std::fill_n(rows.data(), 4 * stride, 0);
  const auto contrastRow = [&](int y) { return &rows[y % 3 * stride + 1]; };
  uint8_t* maxima = &rows[3 * stride + 1];

  const auto scan = [&](int y) {
    if (y < image.rows - kMargin) {
      measureContrast<kCircle>(detector, image.ptr(y) + kMargin, contrastRow(y), count);
    } else {
      std::fill_n(contrastRow(y), count, 0);
    }
  };
  scan(kMargin);
  for (int y = kMargin; y < image.rows - kMargin; ++y) {
    scan(y + 1);
    if (detector.nonmax) suppressNonMaxima(contrastRow(y - 1), contrastRow(y), contrastRow(y + 1), maxima, count);
    const uint8_t* corners = detector.nonmax ? maxima : contrastRow(y);
    forEachNonZero(corners, count, [&](int x) {
      keypoints.push_back({kMargin + x, y, detector.nonmax ? cornerScore(corners[x]) : 0});
    });
  }
}

}  // namespace

void makeOffsets(FastDetector& detector, int step) {
  const std::span<const Offset> circle = circleOf(detector.type);
  if (circle.empty()) failAssertion("pixel && offsets", QEL_HERE);
  for (size_t k = 0; k < detector.pixel.size(); ++k) {
    const Offset offset = circle[k % circle.size()];
    detector.pixel[k] = offset.dx + ptrdiff_t{offset.dy} * step;
  }

  detector.threshold = std::clamp(detector.threshold, 0, 255);
  for (int difference = -255; difference <= 255; ++difference) {
    const uint8_t kind = difference < 0 ? FastDetector::kDarker : FastDetector::kBrighter;
    detector.thresholdTable[difference + 255] = std::abs(difference) > detector.threshold ? kind : 0;
  }
}

void detectFastCorners(const FastDetector& detector, const Mat& image, Vector<FastKeyPoint>& keypoints) {
  QEL_ASSERT(!circleOf(detector.type).empty());
  keypoints.clear();
  if (image.rows <= 2 * kMargin || image.cols <= 2 * kMargin) return;
  switch (detector.type) {
    case FastDetector::kCircle8: return detect<8>(detector, image, keypoints);
    case FastDetector::kCircle12: return detect<12>(detector, image, keypoints);
    case FastDetector::kCircle16: return withWideVectors([&] { detect<16>(detector, image, keypoints); });
  }
}

}  // namespace zelvorin::qel
