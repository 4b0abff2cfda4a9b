#include "qel/features/fast.h"

#include <algorithm>
#include <span>

#include "qel/error.h"
#include "runtime/wide_vectors.h"

namespace zelvorin::qel {
namespace {

// The largest circle's radius. The smaller circles keep the same distance from the edges.
constexpr int kMargin = 3;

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

// The kinds of corner, darker or brighter, that are still possible: a run of nine on the large circle holds one pixel
// of every opposite pair. The small circles get the very same test, and lose some corners to it.
int preTest(const FastDetector& detector, const uint8_t* centre) {
  const uint8_t* classOf = detector.thresholdTable.data() + 255 - *centre;
  const auto pair = [&](int k) { return classOf[centre[detector.pixel[k]]] | classOf[centre[detector.pixel[k + 8]]]; };
  int kinds = pair(0);
  if (kinds == 0) return 0;
  kinds &= pair(2) & pair(4) & pair(6);
  if (kinds == 0) return 0;
  return kinds & pair(1) & pair(3) & pair(5) & pair(7);
}

// By how much all of the best run is darker, and all of the best run brighter, than the centre.
struct RunContrast {
  int darker;
  int brighter;
};

template <int kCircle>
RunContrast measureRuns(const FastDetector& detector, const uint8_t* centre) {
  constexpr int kRun = kCircle / 2 + 1;
  uint8_t circle[2 * kCircle];
  for (int k = 0; k < kCircle; ++k) circle[k] = circle[kCircle + k] = centre[detector.pixel[k]];

  uint8_t darkestRun = UINT8_MAX;
  uint8_t brightestRun = 0;
  for (int start = 0; start < kCircle; ++start) {
    uint8_t lowest = circle[start];
    uint8_t highest = circle[start];
    for (int k = 1; k < kRun; ++k) {
      lowest = std::min(lowest, circle[start + k]);
      highest = std::max(highest, circle[start + k]);
    }
    darkestRun = std::min(darkestRun, highest);
    brightestRun = std::max(brightestRun, lowest);
  }
  return {*centre - darkestRun, brightestRun - *centre};
}

uint8_t cornerScore(RunContrast contrast, int threshold) {
  return static_cast<uint8_t>(std::max({threshold, contrast.darker, contrast.brighter}) - 1);
}

// The corners of one image row, and a score for each of its pixels.
struct RowCorners {
  uint8_t* scores;
  int* columns;
  int count;
};

template <int kCircle>
void scanRow(const FastDetector& detector, const uint8_t* row, int width, RowCorners& corners) {
  for (int x = kMargin; x < width - kMargin; ++x) {
    const int kinds = preTest(detector, row + x);
    if (kinds == 0) continue;
    const RunContrast contrast = measureRuns<kCircle>(detector, row + x);
    if (((kinds & FastDetector::kDarker) && contrast.darker > detector.threshold) ||
        ((kinds & FastDetector::kBrighter) && contrast.brighter > detector.threshold)) {
      corners.columns[corners.count++] = x;
      if (detector.nonmax) corners.scores[x] = cornerScore(contrast, detector.threshold);
    }
  }
}

bool outscoresNeighbours(const uint8_t* above, const uint8_t* centre, const uint8_t* below) {
  return *centre > std::max({above[-1], above[0], above[1], centre[-1], centre[1], below[-1], below[0], below[1]});
}

template <int kCircle>
void detect(const FastDetector& detector, const Mat& image, Vector<FastKeyPoint>& keypoints) {
  const size_t width = image.cols;
  Scratch<uint8_t> scores(3 * width);
  Scratch<int> columns(3 * width);
  std::fill_n(scores.data(), 3 * width, 0);
  const auto slot = [&](size_t index) { return RowCorners{&scores[index * width], &columns[index * width], 0}; };
  std::array<RowCorners, 3> ring = {slot(0), slot(1), slot(2)};

  // A row's corners are judged once the row below is scanned; the last pass stands for a row without corners.
  for (int y = kMargin; y <= image.rows - kMargin; ++y) {
    std::rotate(ring.begin(), ring.begin() + 1, ring.end());
    auto& [above, middle, below] = ring;
    std::fill_n(below.scores, width, 0);
    below.count = 0;
    if (y < image.rows - kMargin) scanRow<kCircle>(detector, image.ptr(y), image.cols, below);

    for (const int x : std::span(middle.columns, middle.count)) {
      if (!detector.nonmax || outscoresNeighbours(above.scores + x, middle.scores + x, below.scores + x)) {
        keypoints.push_back({x, y - 1, middle.scores[x]});
      }
    }
  }
}

}  // namespace

void makeOffsets(FastDetector& detector, int step) {
  const std::span<const Offset> circle = circleOf(detector.type);
  if (circle.empty()) failAssertion("pixel && offsets", QEL_HERE);
  for (size_t k = 0; k < detector.pixel.size(); ++k) {
    const Offset offset = circle[k % circle.size()];
    detector.pixel[k] = static_cast<int>(offset.dx + int64_t{offset.dy} * step);
  }

  detector.threshold = std::clamp(detector.threshold, 0, 255);
  for (int difference = -255; difference <= 255; ++difference) {
    const uint8_t kind = difference < 0 ? FastDetector::kDarker : FastDetector::kBrighter;
    detector.thresholdTable[difference + 255] = std::abs(difference) > detector.threshold ? kind : 0;
  }
}

void detectFastCorners(const FastDetector& detector, const Mat& image, Vector<FastKeyPoint>& keypoints) {
  constexpr std::array kDetectors = {detect<8>, detect<12>, detect<16>};
  QEL_ASSERT(!circleOf(detector.type).empty());
  keypoints.clear();
  if (image.rows > 2 * kMargin && image.cols > 2 * kMargin) kDetectors[detector.type](detector, image, keypoints);
}

}  // namespace zelvorin::qel
