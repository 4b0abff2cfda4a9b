#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

namespace zelvorin::inline runtime {

class BlockCache;
class KeptThread;
class ThreadCache;

using ThreadHandle = uint64_t;
constexpr ThreadHandle kNoThread = 0;

// Starts a joinable thread; kNoThread for a null routine or when no thread can be had.
ThreadHandle threadCreate(void* (*routine)(void*), void* argument);
// Waits for the thread to end, however long that takes: the timeout is not used. Always 0.
int threadJoin(ThreadHandle thread, int32_t timeout);
// A joined thread holds nothing more. Always 0.
int threadRelease(ThreadHandle thread);

// Owns one background job, and waits for it before it is destroyed or given another. Declare a Worker after the data
// its job uses, so that it is destroyed first.
class Worker {
 public:
  Worker() = default;
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker() { join(); }

  // Starts a copy of `job`, a small lambda, on a thread of its own. False, with nothing run, when no thread can be had.
  template <typename Job>
  [[nodiscard]] bool tryStart(const Job& job) {
    static_assert(sizeof(Job) <= sizeof(job_) && std::is_trivially_copyable_v<Job>, "capture by reference");
    join();
    new (job_) Job(job);
    return launch([](void* stored) { (*std::launder(static_cast<Job*>(stored)))(); });
  }

  // Like tryStart, but runs the job here and now when no thread can be had.
  template <typename Job>
  void start(const Job& job) {
    if (!tryStart(job)) job();
  }

  // True from a successful start until the join.
  bool started() const { return thread_ != kNoThread || kept_ != nullptr; }
  void join();
  // Like join, but a job that has not begun may be dropped.
  void dismiss();

 private:
  bool launch(void (*runJob)(void*));
  static void run(void* self);

  ThreadHandle thread_ = kNoThread;  // the job runs on one of these two
  KeptThread* kept_ = nullptr;
  BlockCache* blocks_ = nullptr;  // the starter's, like the next
  ThreadCache* threads_ = nullptr;
  void (*runJob_)(void*) = nullptr;
  alignas(std::max_align_t) std::byte job_[128];
};

}  // namespace zelvorin::inline runtime
