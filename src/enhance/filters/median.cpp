/*
 * Takes the median of a square window for each channel by one of three paths: a plain copy for
 * window 1, nine-sample medians over bands of rows for window 3, and for larger windows a
 * histogram that slides down one column of bytes at a time. Both filtering paths repeat the edges
 * by clamping coordinates. They still read source rows whose output is already written, so the
 * output must be another plane.
 */
#include "enhance/filters/median.h"

#include <array>

#include "runtime/median.h"
#include "runtime/numeric.h"

namespace zelvorin::enhance {
namespace {

struct MedianJob {
  Plane<const uint8_t> source;
  Plane<uint8_t> out;
  int window;
  int channels;

  int pixels() const { return source.width / channels; }
  const uint8_t* clampedRow(int y) const { return source.row(clampIndex(y, source.height)); }
};

void median3x3Band(const MedianJob& job, RowRange rows) {
  // The same channel of the next pixel lies this many bytes away.
  const int step = job.channels;
  const int width = job.pixels() * step;
  for (int y = rows.begin; y < rows.end; ++y) {
    const uint8_t* above = job.clampedRow(y - 1);
    const uint8_t* centre = job.clampedRow(y);
    const uint8_t* below = job.clampedRow(y + 1);
    const auto medianAt = [=](int left, int x, int right) {
      return medianOfNine(above, centre, below, left, x, right);
    };
    uint8_t* out = job.out.row(y);
    for (int x = step; x < width - step; ++x) out[x] = medianAt(x - step, x, x + step);
    // In an image one pixel wide the first and last pixel coincide, and 0 keeps the neighbour
    // inside the row.
    const int inward = width > step ? step : 0;
    for (int first = 0, last = width - step; first < step; ++first, ++last) {
      out[first] = medianAt(first, first, first + inward);
      out[last] = medianAt(last - inward, last, last);
    }
  }
}

void median3x3Threaded(const MedianJob& job, int threads) {
  runJobs(
      kBandCount, [&](int i) { median3x3Band(job, proportionalBand(job.source.rows(), i)); }, threads);
}

// Counts by value and by sixteens, so that any rank is found in at most 32 steps.
class Histogram {
 public:
  void add(uint8_t value, int count) {
    fine_[value] += count;
    coarse_[value >> 4] += count;
  }

  // Ranks count from 0 and must be below the number of samples held, or the loops run past the
  // arrays. For samples 3, 20 and 21, rank 1 skips the first sixteen values with rank 0 left, then
  // stops at 20.
  uint8_t valueOfRank(int64_t rank) const {
    int bin = 0;
    for (; rank >= coarse_[bin]; ++bin) rank -= coarse_[bin];
    int value = bin << 4;
    for (; rank >= fine_[value]; ++value) rank -= fine_[value];
    return static_cast<uint8_t>(value);
  }

 private:
  std::array<int64_t, 256> fine_ = {};
  std::array<int64_t, 16> coarse_ = {};
};

// Slides the window down each column of bytes.
void medianHistogramColumns(const MedianJob& job, RowRange columns) {
  const int radius = job.window / 2;
  const int pixels = job.pixels();
  for (int column = columns.begin; column < columns.end; ++column) {
    const int x = column / job.channels;
    Histogram histogram;
    const auto addRow = [&](int y, int count) {
      const uint8_t* row = job.clampedRow(y) + column % job.channels;
      for (int j = x - radius; j <= x + radius; ++j) {
        histogram.add(row[static_cast<ptrdiff_t>(clampIndex(j, pixels)) * job.channels], count);
      }
    };
    // Leaves out row `radius`, which the first pass below adds. For window 5 these are rows -2 to
    // 1.
    for (int y = -radius; y < radius; ++y) addRow(y, 1);
    for (int y = 0; y < job.source.height; ++y) {
      addRow(y + radius, 1);
      // The histogram now holds exactly window * window samples. Of 25, rank 12 has twelve on
      // either side in sorted order.
      job.out.at(column, y) = histogram.valueOfRank(int64_t{job.window} * job.window / 2);
      addRow(y - radius, -1);
    }
  }
}

}  // namespace

Status oddWindowFilterThreaded(Plane<const uint8_t> source, Plane<uint8_t> out, int window, int channels, int threads) {
  // The channel count has to be checked before pixels() divides by it.
  if (window < 1 || window % 2 == 0 || (channels != 1 && channels != 3 && channels != 4)) return Status::kBadArgument;
  const MedianJob job = {source, out, window, channels};
  if (std::min(job.pixels(), source.height) < window / 2) return Status::kBadArgument;

  if (window == 1) {
    copyPlane(source, out);
  } else if (window == 3) {
    median3x3Threaded(job, threads);
  } else {
    const auto medianHistogramWorker = [&](RowRange columns) { medianHistogramColumns(job, columns); };
    // The bands split byte columns, since each histogram runs the full height. A band may begin in
    // the middle of a pixel.
    runBands({0, job.pixels() * channels}, medianHistogramWorker);
  }
  return Status::kOk;
}

}  // namespace zelvorin::enhance
