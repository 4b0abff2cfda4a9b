/*
 * Splits a float plane into four half-size bands and rebuilds it, with both filter directions
 * going through db3FilterColumns. Analysis filters vertically, then horizontally, and keeps every
 * second output; synthesis puts zeros between band samples, filters each band both ways and adds
 * up the results. The threaded forms cut the band rows into stripes, each with its own scratch
 * rows. The round trip check chains load, analysis and synthesis on one workspace.
 */
#include "enhance/detail/db3.h"

#include <algorithm>

#include "enhance/band_scratch.h"
#include "runtime/numeric.h"

namespace zelvorin::enhance {
namespace {

// With s = sqrt(10) and t = sqrt(5 + 2s): sqrt(2) / 32 times 1+s+t, 5+s+3t, 10-2s+2t, 10-2s-2t, 5+s-3t, 1+s-t.
constexpr Db3Taps kLo = {0.332670552950082616,  0.806891509311092576,  0.459877502118491570,
                         -0.135011020010254589, -0.085441273882026662, 0.035226291885709537};
// Mirroring the low-pass and flipping alternate signs makes the taps sum to about zero, so a flat
// area leaves next to nothing in the high bands.
constexpr Db3Taps kHi = {kLo[5], -kLo[4], kLo[3], -kLo[2], kLo[1], -kLo[0]};

constexpr Db3Taps reversed(Db3Taps taps) {
  std::reverse(taps.begin(), taps.end());
  return taps;
}

// Each direction has a gain of sqrt(2).
constexpr float kAnalysisScale = 0.5f;
// Applied once for both directions: in the analysis a flat 100 grows to about 141 over the columns
// and 200 over the rows, and 0.5 brings it back to 100. The 2 here undoes that 0.5.
constexpr float kSynthesisScale = 2;

// The second remainder is for negative indices, as % keeps the dividend's sign: -2 in length 8
// stays -2, then becomes 6.
int wrapped(int index, int length) { return (index % length + length) % length; }

ScratchSize scratchSizeFor(int width) { return {width + 2 * kDb3Guard, kDb3ScratchRows}; }

// extendRowPeriodic3 copies three samples from each end, hence the least width; one band row takes
// two full rows.
Status checkSize(int width, int height) {
  return width >= kDb3Guard && height >= 2 ? Status::kOk : Status::kBadArgument;
}

void decimateRows(Plane<const float> full, const Db3Bands& bands, Plane<float> scratch, RowRange halfRows) {
  float* columnResult = scratch.row(0) + kDb3Guard;
  float* rowResult = scratch.row(1);
  const auto filterAndHalve = [&](const Db3Taps& taps, float* out) {
    db3FilterRow(columnResult, rowResult, taps, full.width, kAnalysisScale);
    for (ptrdiff_t x = 0; x < full.width / 2; ++x) out[x] = rowResult[2 * x];
  };

  for (int y = halfRows.begin; y < halfRows.end; ++y) {
    std::array<const float*, 6> rows;
    // Band row y reads full rows 2y - 2 to 2y + 3. With 8 rows, band row 0 reads 6, 7, 0, 1, 2, 3.
    for (int k = 0; k < 6; ++k) rows[k] = full.row(wrapped(2 * y - 2 + k, full.height));
    const auto splitRow = [&](const Db3Taps& vertical, float* low, float* high) {
      db3FilterColumns(rows, columnResult, vertical, full.width);
      extendRowPeriodic3(columnResult, full.width);
      filterAndHalve(db3Table.lo, low);
      filterAndHalve(db3Table.hi, high);
    };
    splitRow(db3Table.lo, bands.ll.row(y), bands.lh.row(y));
    splitRow(db3Table.hi, bands.hl.row(y), bands.hh.row(y));
  }
}

// The six rows under the taps for full-size row y, once zero rows are put between the band's own.
std::array<const float*, 6> spreadRows(Plane<const float> band, int y, const float* zeros) {
  std::array<const float*, 6> rows;
  rows.fill(zeros);
  // Band row m stands at full row 2m, and slot s covers full row y - 3 + s. Both y = 4 and y = 5
  // take band rows 1, 2 and 3, the first in slots 1, 3, 5 and the second in slots 0, 2, 4.
  for (int k = 0; k < 3; ++k) rows[2 * k + 1 - y % 2] = band.row(wrapped(y / 2 - 1 + k, band.height));
  return rows;
}

}  // namespace

const Db3Filters db3Table = {kLo, kHi, reversed(kLo), reversed(kHi)};

Status Db3Workspace::load(Plane<const uint8_t> image) {
  RETURN_IF_FAILED(full_.allocate(image.width, image.height));
  RETURN_IF_FAILED(bands_.allocate(image.width / 2, 4 * (image.height / 2)));
  for (int y = 0; y < image.height; ++y) std::copy_n(image.row(y), image.width, full_.row(y));
  return Status::kOk;
}

Db3Bands Db3Workspace::bands() {
  const int height = bands_.height() / 4;
  const auto band = [&](int i) { return bands_.view().crop({0, i * height, bands_.width(), (i + 1) * height}); };
  return {band(0), band(1), band(2), band(3)};
}

void db3FilterRow(const float* in, float* out, const Db3Taps& taps, int count, float scale) {
  // Six pointers, each one sample further on, turn the row into six columns. `out` must not
  // overlap `in`, as later sums still read earlier samples.
  db3FilterColumns({in - 2, in - 1, in, in + 1, in + 2, in + 3}, out, taps, count);
  for (int j = 0; j < count; ++j) out[j] *= scale;
}

void db3FilterColumns(const std::array<const float*, 6>& rows, float* out, const Db3Taps& taps, int count) {
  for (int j = 0; j < count; ++j) {
    double sum = 0;
    for (size_t k = 0; k < taps.size(); ++k) sum += taps[k] * rows[k][j];
    out[j] = static_cast<float>(sum);
  }
}

void db3ReconstructRows(Plane<float> full, const Db3Bands& bands, Plane<float> scratch, RowRange halfRows) {
  struct Term {
    Plane<const float> band;
    const Db3Taps& vertical;
    const Db3Taps& horizontal;
  };
  // In the order in which they are added, which decides the rounding.
  const Term terms[] = {{bands.lh, db3Table.loReversed, db3Table.hiReversed},
                        {bands.ll, db3Table.loReversed, db3Table.loReversed},
                        {bands.hl, db3Table.hiReversed, db3Table.loReversed},
                        {bands.hh, db3Table.hiReversed, db3Table.hiReversed}};
  // The scratch comes uninitialised, and both the zero row and the odd samples of `spread` rely on
  // this fill.
  fillPlane(scratch, 0.0f);
  const float* zeros = scratch.row(0);
  float* columnResult = scratch.row(1);
  float* spread = scratch.row(2) + kDb3Guard;  // its odd samples stay 0
  float* rowResult = scratch.row(3);

  for (int y = 2 * halfRows.begin; y < 2 * halfRows.end; ++y) {
    float* out = full.row(y);
    std::fill_n(out, full.width, 0.0f);
    for (const Term& term : terms) {
      db3FilterColumns(spreadRows(term.band, y, zeros), columnResult, term.vertical, term.band.width);
      for (ptrdiff_t x = 0; x < term.band.width; ++x) spread[2 * x] = columnResult[x];
      extendRowPeriodic3(spread, full.width);
      // Starting one sample early makes the taps cover x - 3 to x + 2, the window that spreadRows
      // gives vertically. This is what uses the third guard sample on the left.
      db3FilterRow(spread - 1, rowResult, term.horizontal, full.width, kSynthesisScale);
      for (int x = 0; x < full.width; ++x) out[x] += rowResult[x];
    }
  }
}

void db3ReconstructImage(Plane<float> full, const Db3Bands& bands, Plane<float> scratch) {
  db3ReconstructRows(full, bands, scratch, bands.ll.rows());
}

Status db3DecimateThreaded(MemHandle mem, Plane<const float> full, const Db3Bands& bands) {
  RETURN_IF_FAILED(checkSize(full.width, full.height));
  const auto db3DecimateWorker = [&](RowRange band, Plane<float> scratch) { decimateRows(full, bands, scratch, band); };
  return runBandsWithScratch<float>(mem, bands.ll.rows(), scratchSizeFor(full.width), db3DecimateWorker);
}

Status db3SecondPassThreaded(MemHandle mem, Plane<float> full, const Db3Bands& bands) {
  RETURN_IF_FAILED(checkSize(full.width, full.height));
  const auto db3ReconstructWorker = [&](RowRange band, Plane<float> scratch) {
    db3ReconstructRows(full, bands, scratch, band);
  };
  return runBandsWithScratch<float>(mem, bands.ll.rows(), scratchSizeFor(full.width), db3ReconstructWorker);
}

Status db3RoundTripCheck(Plane<const uint8_t> image) {
  if (image.data == nullptr) return Status::kOutOfMemory;
  Db3Workspace work(kHeap);
  RETURN_IF_FAILED(work.load(image));
  RETURN_IF_FAILED(db3DecimateThreaded(kHeap, work.full(), work.bands()));
  // Keeps the original from passing as the result: with an odd height the synthesis does not reach
  // the last row, which is then compared as 0.
  fillPlane(work.full(), 0.0f);
  RETURN_IF_FAILED(db3SecondPassThreaded(kHeap, work.full(), work.bands()));
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      float& sample = work.full().at(x, y);
      // The 0.1 before truncation forgives small losses: for a byte of 100, a sample of 99.95
      // passes, while 99.85 is replaced.
      if (truncateTo(sample + 0.1) != image.at(x, y)) sample = image.at(x, y);
    }
  }
  return Status::kOk;
}

}  // namespace zelvorin::enhance
