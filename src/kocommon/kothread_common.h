// The small worker pool that every face-mask engine owns, and the primitives it is made of.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "runtime/event.h"
#include "runtime/memory.h"
#include "runtime/status.h"
#include "runtime/thread.h"

namespace zelvorin::kocommon {

enum class NODISCARD PoolStatus : int32_t {
  kOk = 0,
  kNullLock = -1,
  kNullEvent = -2,
  kOutOfMemory = -201,  // also when a thread cannot be started
};

// An auto-reset event under a memory manager.
using ThreadEvent = OsEvent;

// Null when there is no room.
ThreadEvent* threadEventCreate(MemHandle mem);
PoolStatus threadEventDestroy(MemHandle mem, ThreadEvent* event);
// Any time-out but kWaitForever returns at once.
PoolStatus threadEventWait(ThreadEvent* event, int32_t timeout);
PoolStatus threadEventSignal(ThreadEvent* event);

struct PoolLock {
  explicit PoolLock(MemHandle manager) : mem(manager) {}

  MemHandle mem;
  std::mutex mutex;
};

PoolStatus poolLockCreate(MemHandle mem, PoolLock** lock);
PoolStatus poolLockAcquire(PoolLock* lock);
PoolStatus poolLockRelease(PoolLock* lock);
// A null lock is ignored.
PoolStatus poolLockDestroy(PoolLock* lock);

// kNoThread for a null routine or when no thread can be had.
inline ThreadHandle poolThreadStart(void* (*routine)(void*), void* argument) { return threadCreate(routine, argument); }
// kNoThread is ignored.
inline void poolThreadJoin(ThreadHandle thread) { threadJoin(thread, kWaitForever); }

// A job reports through its argument.
using PoolJob = void (*)(void* argument);

enum class WorkerState : uint32_t {
  kRunning = 1,
  kIdle = 2,
  kWorking = 4,
  kStopped = 8,  // not yet running, or asked to quit
  kFinished = 16,
};

struct ThreadsPool;

struct ThreadsWorker {
  std::atomic<WorkerState> state = WorkerState::kStopped;
  ThreadEvent* event = nullptr;
  int64_t index = 0;

  // The pool writes these only while the worker is idle.
  const PoolJob* functions = nullptr;
  int64_t functionStride = 0;  // job k runs functions[k * functionStride]
  void* const* arguments = nullptr;
  int64_t jobCount = 0;

  ThreadsPool* pool = nullptr;
  ThreadHandle thread = kNoThread;
};

// A pool serves one calling thread at a time.
struct ThreadsPool {
  ThreadsWorker* work_threads = nullptr;
  int64_t thr_count = 0;
  int64_t nextJob = 0;  // guarded by the lock
  MemHandle mem = kHeap;
  PoolLock* lock = nullptr;
  // Workers signal it after each change of their state, so that the caller need not spin on a processor they want.
  ThreadEvent stateChanged;
};

constexpr int _Threads_Count() { return 4; }

// Returns with every worker idle. `*pool` is written on success only.
PoolStatus _Threads_Init(MemHandle mem, ThreadsPool** pool);
// Ends the workers and frees the pool. A null pool is ignored.
void _Threads_Uninit(ThreadsPool* pool);
// Runs job(arguments[k]) once for each k below `count`, handed out in order, and returns when all have finished. A
// null pool is ignored.
void _Threads_Run(ThreadsPool* pool, PoolJob job, void* const* arguments, int64_t count);
// The thread routine of a ThreadsWorker.
void* _Threads_WorkerMain(void* record);

}  // namespace zelvorin::kocommon
