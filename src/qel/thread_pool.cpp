/*
 * Runs index loops on kept worker threads together with the calling thread. run publishes one job
 * under jobMutex_, wakes the workers and claims indices through work, the same function the
 * workers use. It returns once no claimed index is still running.
 */
#include "qel/thread_pool.h"

#include <algorithm>
#include <utility>

namespace zelvorin::qel {
namespace {

constinit std::mutex singletonMutex;
constinit SharedPtr<ThreadPool> singleton;  // its destructor ends the workers when the library is unloaded

}  // namespace

ThreadPool::ThreadPool(int threads) : threads_(threads) { workers_.reserve(std::max(threads - 1, 0)); }

SharedPtr<ThreadPool> ThreadPool::instance() {
  const std::lock_guard lock(singletonMutex);
  if (!singleton) singleton = makeShared<ThreadPool>(getPoolThreadCount());
  return singleton;
}

void ThreadPool::releaseInstance() {
  const std::lock_guard lock(singletonMutex);
  singleton.reset();
}

void ThreadPool::run(int start, int end, ParallelBody body) {
  const int64_t count = int64_t{end} - start;
  ravstd::unique_lock poolLock(poolMutex_, std::defer_lock);
  // A body on a worker may start a loop of its own. Waiting for the pool would then hang, since
  // the outer loop cannot end before that body returns.
  if (count < 2 || threads_ < 2 || !poolLock.try_lock()) {
    for (int index = start; index < end; ++index) body(index);
    return;
  }
  startWorkers(static_cast<int>(std::min<int64_t>(threads_ - 1, count)));

  ravstd::unique_lock lock(jobMutex_);
  job_ = {&body, start, end};
  jobPosted_.notify_all();
  work(lock);
  // All indices are claimed by now, but workers may still be inside theirs, and job_ points at
  // this call's body.
  jobFinished_.wait(lock, [this] { return job_.running == 0; });
  job_ = {};
}

void ThreadPool::stop() {
  const std::lock_guard poolLock(poolMutex_);
  {
    const std::lock_guard lock(jobMutex_);
    stop_ = true;
  }
  jobPosted_.notify_all();
  // jobMutex_ must be free here, because the workers need it to see stop_ and leave.
  for (ravstd::thread& worker : workers_) worker.join();
  workers_.clear();
}

void ThreadPool::startWorkers(int count) {
  while (!stop_ && std::ssize(workers_) < count) {
    // The caller does the share of a worker that cannot be started, and the next loop tries again.
    ravstd::thread worker;
    if (!worker.tryCreate([](void* pool) { static_cast<ThreadPool*>(pool)->workerLoop(); }, this)) return;
    workers_.push_back(std::move(worker));
  }
}

void ThreadPool::workerLoop() {
  ravstd::unique_lock lock(jobMutex_);
  while (!stop_) {
    // Working before the first wait lets a new worker join a job that was posted before it got the
    // lock.
    work(lock);
    jobPosted_.wait(lock, [this] { return stop_ || job_.next < job_.end; });
  }
}

void ThreadPool::work(ravstd::unique_lock& lock) {
  while (job_.next < job_.end) {
    const int index = job_.next++;
    const ParallelBody& body = *job_.body;
    // Counted before unlocking, so that run cannot return while this body is in use.
    ++job_.running;
    lock.unlock();
    body(index);
    lock.lock();
    // running can drop to 0 between claims, so the end of the job also needs every index claimed.
    if (--job_.running == 0 && job_.next == job_.end) jobFinished_.notify_all();
  }
}

}  // namespace zelvorin::qel
