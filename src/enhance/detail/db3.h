// One level of the two-dimensional Daubechies-3 wavelet transform with periodic borders. For even sizes the synthesis
// inverts the analysis. The low band has a gain of 1, so that of an 8-bit image can be rounded back to bytes.
#pragma once

#include <array>
#include <cstdint>

#include "runtime/memory.h"
#include "runtime/plane.h"

namespace zelvorin::enhance {

using Db3Taps = std::array<double, 6>;

struct Db3Filters {
  Db3Taps lo, hi;                  // for the analysis
  Db3Taps loReversed, hiReversed;  // for the synthesis
};

extern const Db3Filters db3Table;

// Half the image's size, rounded down. The first letter is the vertical filter, the second the horizontal one.
struct Db3Bands {
  Plane<float> ll, lh, hl, hh;
};

// An image as floats, and room for its bands.
class Db3Workspace {
 public:
  explicit Db3Workspace(MemHandle mem) : full_(mem), bands_(mem) {}

  Status load(Plane<const uint8_t> image);
  Plane<float> full() { return full_.view(); }
  Db3Bands bands();

 private:
  PlaneBuffer<float> full_;
  PlaneBuffer<float> bands_;
};

constexpr int kDb3Guard = 3;

// out[j] is the taps over in[j - 2] to in[j + 3], rounded to float, times `scale`.
void db3FilterRow(const float* in, float* out, const Db3Taps& taps, int count, float scale);
void db3FilterColumns(const std::array<const float*, 6>& rows, float* out, const Db3Taps& taps, int count);

// Writes the guard samples on both sides of a row of at least kDb3Guard samples.
template <typename T>
void extendRowPeriodic3(T* row, int count) {
  for (int i = 0; i < kDb3Guard; ++i) {
    row[-1 - i] = row[count - 1 - i];
    row[count + i] = row[i];
  }
}

// The analysis and the synthesis. kBadArgument for an image narrower than 3 or lower than 2, or kOutOfMemory.
Status db3DecimateThreaded(MemHandle mem, Plane<const float> full, const Db3Bands& bands);
Status db3SecondPassThreaded(MemHandle mem, Plane<float> full, const Db3Bands& bands);

// The synthesis on the calling thread. `scratch` has kDb3ScratchRows rows of the full width plus both guards.
constexpr int kDb3ScratchRows = 4;
void db3ReconstructRows(Plane<float> full, const Db3Bands& bands, Plane<float> scratch, RowRange halfRows);
void db3ReconstructImage(Plane<float> full, const Db3Bands& bands, Plane<float> scratch);

// Runs an image through both passes and repairs, in its own copy, the samples that did not survive. Only the status
// comes out; a null image counts as kOutOfMemory.
Status db3RoundTripCheck(Plane<const uint8_t> image);

}  // namespace zelvorin::enhance
