#pragma once

#include <mutex>

#include "runtime/thread.h"

namespace zelvorin::ravstd {

// The toolkit's thread. Like the rest of the toolkit it treats failure and misuse as fatal.
class thread {
 public:
  thread() = default;
  thread(thread&& other) noexcept;
  thread& operator=(thread&&) = delete;
  // Reports, but survives, a thread that was not joined.
  ~thread();

  void create(void (*function)(void*), void* argument);
  // Like create, for callers that can do without the thread: false when it cannot be started.
  [[nodiscard]] bool tryCreate(void (*function)(void*), void* argument);
  void join();
  bool joinable() const;

 private:
  // The error code of the start.
  int start(void (*function)(void*), void* argument);

  mutable std::mutex mutex_;
  ThreadHandle id_ = kNoThread;
  bool joinable_ = false;
};

}  // namespace zelvorin::ravstd
