#pragma once

#include "runtime/bands.h"
#include "runtime/memory.h"

namespace zelvorin::enhance {

struct ScratchSize {
  int width;
  int rows;
};

// One uninitialised scratch plane for each band.
template <typename T>
class BandScratch {
 public:
  explicit BandScratch(MemHandle mem) : all_(mem) {}

  Status allocate(ScratchSize size) { return all_.allocate(size.width, size.rows * kBandCount); }
  Plane<T> of(int band) {
    const RowRange rows = proportionalBand(all_.view().rows(), band);
    return all_.view().crop({0, rows.begin, all_.width(), rows.end});
  }

 private:
  PlaneBuffer<T> all_;
};

// Runs kernel(band, scratch) over bands of `rows`. The scratch is allocated first, so all bands run or none does.
template <typename T, typename Kernel>
Status runBandsWithScratch(MemHandle mem, RowRange rows, ScratchSize size, const Kernel& kernel) {
  BandScratch<T> scratch(mem);
  RETURN_IF_FAILED(scratch.allocate(size));
  runJobs(kBandCount, [&](int index) {
    const RowRange band = proportionalBand(rows, index);
    if (!band.empty()) kernel(band, scratch.of(index));
  });
  return Status::kOk;
}

}  // namespace zelvorin::enhance
