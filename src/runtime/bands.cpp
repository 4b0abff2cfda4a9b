/*
 * Spreads numbered jobs over the calling thread and a few workers. Bands become jobs in tryBands,
 * tryJobs records their failures, and runJobs hands out the indices through a shared atomic
 * counter.
 */
#include "runtime/bands.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "runtime/thread.h"

namespace zelvorin::inline runtime {

void runJobs(int count, FunctionRef<void(int)> job, int threads) {
  std::atomic<int> next = 0;
  const auto drain = [&] {
    for (int index = next++; index < count; index = next++) job(index);
  };

  Worker workers[kBandCount - 1];
  // The caller counts as one thread: 8 threads and 3 jobs give 2 extra, and 0 threads give none.
  const int extraThreads = std::clamp(std::min(threads, count), 1, kBandCount) - 1;
  for (int i = 0; i < extraThreads; ++i) {
    if (!workers[i].tryStart(drain)) break;
  }
  drain();
  for (Worker& worker : workers) worker.dismiss();
}

Status tryJobs(int count, FunctionRef<Status(int)> job, int threads) {
  std::mutex mutex;
  // Higher than every index, so the first failure recorded always replaces it.
  int firstFailed = count;
  Status result = Status::kOk;
  const auto runAndRecord = [&](int index) {
    const Status status = job(index);
    if (!failed(status)) return;
    const std::lock_guard lock(mutex);
    // If job 3 fails before job 1 does, the status of job 1 still wins.
    if (index < firstFailed) {
      firstFailed = index;
      result = status;
    }
  };
  runJobs(count, runAndRecord, threads);
  return result;
}

void runBands(RowRange rows, FunctionRef<void(RowRange)> kernel) {
  (void)tryBands(rows, [&](RowRange band) {
    kernel(band);
    return Status::kOk;
  });
}

Status tryBands(RowRange rows, FunctionRef<Status(RowRange)> kernel) {
  const auto runBand = [&](int index) {
    const RowRange band = proportionalBand(rows, index);
    // Two rows have the edges 0, 0, 1, 1, 2, so bands 0 and 2 are empty.
    return band.empty() ? Status::kOk : kernel(band);
  };
  return tryJobs(kBandCount, runBand, rows.size());
}

}  // namespace zelvorin::inline runtime
