#include "denseflow/wavefront.h"

#include <array>
#include <atomic>
#include <cassert>
#include <thread>

#include "denseflow/chunks.h"

namespace zelvorin::denseflow {
namespace {

constexpr int kWorkers = 4;
// Below this, waking the other threads takes longer than the sweeps.
constexpr int kMinSharedPixels = 32768;
constexpr int kMinStripeRows = 10;
constexpr int kMaxStripes = 100;

// What the workers of one wavefront share.
class SorJob {
 public:
  SorJob(int rows, int sweeps, qel::StripeBody sweepStripe)
      : rows_(rows),
        stripeHeight_(std::max(divideRoundingUp(rows, kMaxStripes), kMinStripeRows)),
        stripeCount_(divideRoundingUp(rows, stripeHeight_)),
        sweeps_(sweeps),
        sweepStripe_(sweepStripe) {}

  // Returns when every sweep is finished. One worker alone can do it all.
  void work() {
    while (progress_[sweeps_ - 1] < stripeCount_) {
      if (!advanceLatestSweep()) std::this_thread::yield();
    }
  }

 private:
  bool mayAdvance(int sweep) const {
    const int next = progress_[sweep];
    return next < stripeCount_ && (sweep == 0 || progress_[sweep - 1] >= std::min(next + 2, stripeCount_));
  }

  // Later sweeps go first, while the rows that the earlier ones left are still in the cache.
  bool advanceLatestSweep() {
    for (int sweep = sweeps_ - 1; sweep >= 0; --sweep) {
      if (busy_[sweep] || !mayAdvance(sweep) || busy_[sweep].exchange(true)) continue;
      const bool stillDue = mayAdvance(sweep);  // another worker may have come and gone since the first look
      if (stillDue) {
        const int stripe = progress_[sweep];
        sweepStripe_(spanOfStripes({stripe, stripe + 1}, stripeHeight_, rows_));
        ++progress_[sweep];
      }
      busy_[sweep] = false;
      if (stillDue) return true;
    }
    return false;
  }

  const int rows_;
  const int stripeHeight_;
  const int stripeCount_;
  const int sweeps_;
  const qel::StripeBody sweepStripe_;
  std::array<std::atomic<int>, kMaxWavefrontSweeps> progress_{};  // stripes finished
  std::array<std::atomic<bool>, kMaxWavefrontSweeps> busy_{};     // a worker is on the sweep
};

}  // namespace

void runWavefront(qel::Size size, int sweeps, qel::StripeBody sweepStripe) {
  assert(sweeps >= 1 && sweeps <= kMaxWavefrontSweeps);
  SorJob job(size.height, sweeps, sweepStripe);
  const int workers = size.area() >= kMinSharedPixels ? std::min(kWorkers, sweeps) : 1;
  qel::parallel_for(0, workers, [&](int) { job.work(); });
}

}  // namespace zelvorin::denseflow
