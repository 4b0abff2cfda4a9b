/*
 * Pairs a mutex and a condition variable with one flag, and wraps the result in functions that
 * answer a null event with kNullEvent. signal() raises the flag, while wait() and poll() lower it
 * under the same mutex, so one signal lets one waiter through.
 */
#include "runtime/event.h"

namespace zelvorin::inline runtime {

void OsEvent::signal() {
  // Notified under the lock, so that the woken thread may destroy the event at once.
  const std::lock_guard lock(mutex_);
  signalled_ = true;
  condition_.notify_one();
}

void OsEvent::wait() {
  std::unique_lock lock(mutex_);
  // The predicate sends spurious wake-ups back to sleep, and returns at once when the signal came
  // first.
  condition_.wait(lock, [this] { return signalled_; });
  signalled_ = false;
}

bool OsEvent::poll() {
  const std::lock_guard lock(mutex_);
  return std::exchange(signalled_, false);
}

OsEvent* eventCreate(MemHandle /*mem*/) { return createObject<OsEvent>(kHeap); }

SyncStatus eventDestroy(MemHandle /*mem*/, OsEvent* event) {
  if (event == nullptr) return SyncStatus::kNullEvent;
  destroyObject(kHeap, event);
  return SyncStatus::kOk;
}

SyncStatus eventWait(OsEvent* event, int32_t timeout) {
  if (event == nullptr) return SyncStatus::kNullEvent;
  if (timeout == kWaitForever) {
    event->wait();
  } else {
    event->poll();
  }
  return SyncStatus::kOk;
}

SyncStatus eventSignal(OsEvent* event) {
  if (event == nullptr) return SyncStatus::kNullEvent;
  event->signal();
  return SyncStatus::kOk;
}

}  // namespace zelvorin::inline runtime
