/*
 * Wraps the standard condition variable so that each wait first checks its lock.
 */
#pragma once

#include <condition_variable>
#include <mutex>

namespace zelvorin::ravstd {

using unique_lock = std::unique_lock<std::mutex>;

// Fatal unless the lock holds a mutex.
void _check_for_wait(const unique_lock& lock);

class condition_variable {
 public:
  template <typename Predicate>
  void wait(unique_lock& lock, Predicate ready) {
    _check_for_wait(lock);
    // The predicate is tested before sleeping too, so a condition that already holds needs no
    // notification.
    condition_.wait(lock, ready);
  }
  void notify_all() { condition_.notify_all(); }

 private:
  std::condition_variable condition_;
};

}  // namespace zelvorin::ravstd
