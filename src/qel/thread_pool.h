#pragma once

#include <mutex>

#include "qel/parallel.h"
#include "qel/shared_ptr.h"
#include "ravstd/condition_variable.h"
#include "ravstd/thread.h"
#include "ravstd/vector.h"

namespace zelvorin::qel {

// The threads behind parallel_for. Workers are started by the first loop that needs them and kept between loops.
class ThreadPool {
 public:
  // `threads` includes the caller of run().
  explicit ThreadPool(int threads);
  ~ThreadPool() { stop(); }

  // The process-wide pool, created when there is none. It lives until releaseInstance and the last holder let go.
  static SharedPtr<ThreadPool> instance();
  static void releaseInstance();

  // Runs the loop on the workers and the caller; on the caller alone while another loop has the workers.
  void run(int start, int end, ParallelBody body);
  int threadCount() const { return threads_; }
  // Waits for the loop that is running and ends the workers. Later loops run on their caller.
  void stop();

 private:
  struct Job {
    const ParallelBody* body = nullptr;
    int next = 0;  // the first index that nobody has claimed
    int end = 0;
    int running = 0;
  };

  void startWorkers(int count);
  void workerLoop();
  // Claims and runs indices until none is left. The lock is released around each.
  void work(ravstd::unique_lock& lock);

  const int threads_;
  std::mutex poolMutex_;  // held for a whole loop, and taken before jobMutex_
  ravstd::vector<ravstd::thread> workers_;

  std::mutex jobMutex_;
  ravstd::condition_variable jobPosted_;
  ravstd::condition_variable jobFinished_;
  Job job_;
  bool stop_ = false;
};

}  // namespace zelvorin::qel
