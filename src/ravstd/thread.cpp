/*
 * Starts and joins POSIX threads, with the handle and the joinable flag guarded by a mutex. create
 * and tryCreate both go through start and differ in how they treat its error code. The function
 * and its argument reach the new thread in a heap cell.
 */
#include "ravstd/thread.h"

#include <pthread.h>

#include <bit>
#include <cerrno>
#include <utility>

#include "qel/alloc.h"
#include "qel/error.h"

namespace zelvorin::ravstd {
namespace {

struct Launch {
  void (*function)(void*);
  void* argument;
};

void* threadEntry(void* cell) {
  const Launch* launch = static_cast<Launch*>(cell);
  launch->function(launch->argument);
  qel::fastFree(cell);
  return nullptr;
}

void* printable(ThreadHandle id) { return std::bit_cast<void*>(static_cast<uintptr_t>(id)); }

}  // namespace

// The source is left without a thread, so its destructor has nothing to report.
thread::thread(thread&& other) noexcept {
  const std::lock_guard lock(other.mutex_);
  id_ = std::exchange(other.id_, kNoThread);
  joinable_ = std::exchange(other.joinable_, false);
}

thread::~thread() {
  if (joinable()) {
    qel::reportError(qel::kUnspecifiedError, QEL_HERE, "The thread (id: %p) is not joined before terminate.",
                     printable(id_));
  }
}

int thread::start(void (*function)(void*), void* argument) {
  const std::lock_guard lock(mutex_);
  // The cell cannot live on this stack, because start may return before the new thread reads it.
  // threadEntry frees it after the function returns.
  auto* launch = new (qel::fastMalloc(sizeof(Launch))) Launch{function, argument};
  pthread_t started;
  const int error = pthread_create(&started, nullptr, threadEntry, launch);
  joinable_ = error == 0;
  // pthread_create leaves the handle undefined on failure, so it is read only after success.
  id_ = joinable_ ? static_cast<ThreadHandle>(started) : kNoThread;
  // No thread took over the cell, so it is freed here.
  if (!joinable_) qel::fastFree(launch);
  return error;
}

void thread::create(void (*function)(void*), void* argument) {
  const int error = start(function, argument);
  if (error != 0) QEL_ERROR(qel::kUnspecifiedError, "Error code of pthread_create(): %d", error);
}

bool thread::tryCreate(void (*function)(void*), void* argument) { return start(function, argument) == 0; }

void thread::join() {
  // Held until the thread has ended, so joinable() called meanwhile from elsewhere blocks as long.
  const std::lock_guard lock(mutex_);
  const auto id = static_cast<pthread_t>(id_);
  if (id_ == kNoThread) QEL_ERROR(qel::kUnspecifiedError, "Invalid thread (id: %p)", printable(id_));
  if (pthread_equal(id, pthread_self()) != 0) {
    QEL_ERROR(qel::kUnspecifiedError, "Resource deadlock would occur in thread (id: %p)", printable(id_));
  }
  if (!joinable_) QEL_ERROR(qel::kUnspecifiedError, "The thread (id: %p) is not joinable", printable(id_));
  const int error = pthread_join(id, nullptr);
  // ESRCH, no such thread, is accepted and clears the state like a normal join.
  if (error != 0 && error != ESRCH) QEL_ERROR(qel::kUnspecifiedError, "Error code of pthread_join: %d", error);
  id_ = kNoThread;
  joinable_ = false;
}

bool thread::joinable() const {
  const std::lock_guard lock(mutex_);
  return joinable_;
}

}  // namespace zelvorin::ravstd
