#include "denseflow/wavefront.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <thread>

#include "runtime/numeric.h"

namespace zelvorin::denseflow {
namespace {

constexpr int kWorkers = 4;
// Below this, handing rows to the other threads takes longer than the sweeps.
constexpr int kMinSharedPixels = 8192;
constexpr int kStripeRows = 16;

// What the workers of one wavefront share. A worker takes a stripe through all the sweeps, so that its rows stay in one
// processor's cache. The stripes move up a row with each sweep: the row below a stripe has then always had the sweep
// before, from the same worker or an earlier one.
class SorJob {
 public:
  SorJob(int rows, int sweeps, qel::StripeBody prepareStripe, qel::StripeBody sweepStripe)
      : rows_(rows),
        sweeps_(sweeps),
        stripeCount_(divideRoundingUp(rows + sweeps - 1, kStripeRows)),
        prepareStripe_(prepareStripe),
        sweepStripe_(sweepStripe) {}

  // Returns when every stripe is taken. One worker alone can do it all.
  void work() {
    for (int stripe; (stripe = nextStripe_++) < stripeCount_;) {
      prepareStripe_(rowsOf(stripe, 0));
      for (int sweep = 0; sweep < sweeps_; ++sweep) {
        while (progress_[sweep] < stripe) std::this_thread::yield();
        sweepStripe_(rowsOf(stripe, sweep));
        ++progress_[sweep];
      }
    }
  }

 private:
  qel::Range rowsOf(int stripe, int sweep) const {
    const int top = stripe * kStripeRows - sweep;
    return {std::clamp(top, 0, rows_), std::clamp(top + kStripeRows, 0, rows_)};
  }

  const int rows_;
  const int sweeps_;
  const int stripeCount_;
  const qel::StripeBody prepareStripe_;
  const qel::StripeBody sweepStripe_;
  std::atomic<int> nextStripe_ = 0;
  std::array<std::atomic<int>, kMaxWavefrontSweeps> progress_{};  // stripes finished
};

}  // namespace

void runWavefront(qel::Size size, int sweeps, qel::StripeBody prepareStripe, qel::StripeBody sweepStripe) {
  assert(sweeps >= 1 && sweeps <= kMaxWavefrontSweeps);
  SorJob job(size.height, sweeps, prepareStripe, sweepStripe);
  qel::parallel_for(0, size.area() >= kMinSharedPixels ? kWorkers : 1, [&](int) { job.work(); });
}

}  // namespace zelvorin::denseflow
