#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "runtime/memory.h"
#include "runtime/status.h"

namespace zelvorin::inline runtime {

// The results of events and of the TaskPool.
enum class NODISCARD SyncStatus : int32_t {
  kOk = 0,
  kFailed = -1,  // also a null pool
  kNullEvent = -2,
  kShuttingDown = -3,
  kQueueFull = -4,
};

constexpr int32_t kWaitForever = -1;

// An auto-reset event: a flag that one wait consumes, however often it was signalled. Any thread may call.
class OsEvent {
 public:
  void signal();
  void wait();
  // Consumes a pending signal without blocking, and tells whether there was one.
  bool poll();

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  bool signalled_ = false;
};

// An event on the heap, whatever the manager; null when there is no room.
OsEvent* eventCreate(MemHandle mem);
SyncStatus eventDestroy(MemHandle mem, OsEvent* event);
// There is no finite time-out: any value but kWaitForever polls, and succeeds with or without a signal.
SyncStatus eventWait(OsEvent* event, int32_t timeout);
SyncStatus eventSignal(OsEvent* event);

}  // namespace zelvorin::inline runtime
