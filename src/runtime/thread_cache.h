#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "runtime/thread.h"

namespace zelvorin::inline runtime {

// A thread that outlives its jobs. Whoever has taken it from its cache gives it one job and then lets it go.
class KeptThread {
 public:
  KeptThread() = default;
  KeptThread(const KeptThread&) = delete;
  KeptThread& operator=(const KeptThread&) = delete;
  ~KeptThread();

  void post(void (*job)(void*), void* argument);
  // Drops the job unless it has begun.
  void withdraw();
  // Waits for the job to end, and returns the thread to its cache.
  void release();

 private:
  friend class ThreadCache;
  enum class State { kIdle, kPosted, kRunning, kEnding };

  bool tryStart();
  void serve();
  void announce(State state);
  template <typename Condition>
  void await(const Condition& holds);

  std::atomic<bool> taken_ = false;
  ThreadHandle thread_ = kNoThread;
  void (*job_)(void*) = nullptr;
  void* argument_ = nullptr;
  std::atomic<State> state_ = State::kIdle;
  std::mutex mutex_;  // only for sleeping on changed_
  std::condition_variable changed_;
};

// Keeps the threads of one frame for the next. A frame runs about a hundred jobs beside its caller, many of them
// shorter than the start of a thread.
//
// Stages need not know of it: while a Scope is open, the Workers of that thread, and theirs in turn, run on kept
// threads. They must be joined before the cache is destroyed.
class ThreadCache {
 public:
  class Scope {
   public:
    // A null cache means a new thread for every job.
    explicit Scope(ThreadCache* cache);
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope();

   private:
    ThreadCache* outer_;
  };

  // The cache of the calling thread's innermost Scope, or null.
  static ThreadCache* current();

  // Null when all are taken, or one more cannot be started.
  KeptThread* take();

 private:
  std::array<KeptThread, 24> threads_;  // started as needed, in order
};

}  // namespace zelvorin::inline runtime
