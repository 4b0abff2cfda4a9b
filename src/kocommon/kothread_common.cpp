#include "kocommon/kothread_common.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>

namespace zelvorin::kocommon {
namespace {

// The checks of _Threads_Init are fatal, and are reported under fixed line numbers.
void checkInit(bool holds, int line, const char* expression) {
  if (holds) return;
  std::fprintf(stderr, "kothread_common:%d: _Threads_Init: assertion \"%s\" failed\n", line, expression);
  std::abort();
}

std::span<ThreadsWorker> workersOf(const ThreadsPool& pool) {
  return {pool.work_threads, pool.work_threads != nullptr ? static_cast<size_t>(pool.thr_count) : 0};
}

void report(ThreadsWorker& worker, WorkerState state) {
  worker.state = state;
  worker.pool->stateChanged.signal();
}

void await(const ThreadsWorker& worker, WorkerState state) {
  while (worker.state != state) worker.pool->stateChanged.wait();
}

std::optional<int64_t> takeJob(const ThreadsWorker& worker) {
  const std::lock_guard guard(worker.pool->lock->mutex);
  if (worker.pool->nextJob >= worker.jobCount) return std::nullopt;
  return worker.pool->nextJob++;
}

PoolStatus allocateWorkers(ThreadsPool& pool) {
  checkInit(pool.work_threads == nullptr && pool.thr_count == 0, 113,
            "pPool->work_threads == MNull && pPool->thr_count == 0");
  RETURN_IF_FAILED(poolLockCreate(pool.mem, &pool.lock));
  pool.thr_count = _Threads_Count();
  checkInit(pool.thr_count > 0, 119, "(lChlidThrCount) > 0");
  checkInit(pool.work_threads == nullptr, 119, "(pPool->work_threads) == MNull");

  pool.work_threads = static_cast<ThreadsWorker*>(allocateBlock(pool.mem, pool.thr_count, sizeof(ThreadsWorker)));
  if (pool.work_threads == nullptr) return PoolStatus::kOutOfMemory;
  std::uninitialized_value_construct_n(pool.work_threads, pool.thr_count);
  return PoolStatus::kOk;
}

// Stops at the first worker that cannot be started. Those before it are idle afterwards all the same.
PoolStatus startWorkers(ThreadsPool& pool) {
  int64_t started = 0;
  for (ThreadsWorker& worker : workersOf(pool)) {
    worker.index = started;
    worker.pool = &pool;
    worker.event = threadEventCreate(pool.mem);
    if (worker.event != nullptr) worker.thread = poolThreadStart(_Threads_WorkerMain, &worker);
    if (worker.thread == kNoThread) break;
    ++started;
  }
  for (ThreadsWorker& worker : workersOf(pool).first(started)) {
    await(worker, WorkerState::kRunning);
    worker.state = WorkerState::kIdle;
  }
  return started == pool.thr_count ? PoolStatus::kOk : PoolStatus::kOutOfMemory;
}

}  // namespace

ThreadEvent* threadEventCreate(MemHandle mem) { return createObject<ThreadEvent>(mem); }

PoolStatus threadEventDestroy(MemHandle mem, ThreadEvent* event) {
  if (event == nullptr) return PoolStatus::kNullEvent;
  destroyObject(mem, event);
  return PoolStatus::kOk;
}

PoolStatus threadEventWait(ThreadEvent* event, int32_t timeout) {
  return failed(eventWait(event, timeout)) ? PoolStatus::kNullEvent : PoolStatus::kOk;
}

PoolStatus threadEventSignal(ThreadEvent* event) {
  return failed(eventSignal(event)) ? PoolStatus::kNullEvent : PoolStatus::kOk;
}

PoolStatus poolLockCreate(MemHandle mem, PoolLock** lock) {
  if (lock == nullptr) return PoolStatus::kNullLock;
  *lock = createObject<PoolLock>(mem, mem);
  return *lock != nullptr ? PoolStatus::kOk : PoolStatus::kOutOfMemory;
}

PoolStatus poolLockAcquire(PoolLock* lock) {
  if (lock == nullptr) return PoolStatus::kNullLock;
  lock->mutex.lock();
  return PoolStatus::kOk;
}

PoolStatus poolLockRelease(PoolLock* lock) {
  if (lock == nullptr) return PoolStatus::kNullLock;
  lock->mutex.unlock();
  return PoolStatus::kOk;
}

PoolStatus poolLockDestroy(PoolLock* lock) {
  if (lock != nullptr) destroyObject(lock->mem, lock);
  return PoolStatus::kOk;
}

PoolStatus _Threads_Init(MemHandle mem, ThreadsPool** pool) {
  std::unique_ptr<ThreadsPool, void (*)(ThreadsPool*)> created(createObject<ThreadsPool>(mem), _Threads_Uninit);
  if (created == nullptr) return PoolStatus::kOutOfMemory;
  created->mem = mem;
  RETURN_IF_FAILED(allocateWorkers(*created));
  RETURN_IF_FAILED(startWorkers(*created));
  *pool = created.release();
  return PoolStatus::kOk;
}

void _Threads_Uninit(ThreadsPool* pool) {
  if (pool == nullptr) return;
  for (ThreadsWorker& worker : workersOf(*pool)) {
    if (worker.thread == kNoThread) break;
    await(worker, WorkerState::kIdle);
    worker.state = WorkerState::kStopped;
    worker.event->signal();
  }
  for (ThreadsWorker& worker : workersOf(*pool)) {
    poolThreadJoin(worker.thread);
    destroyObject(pool->mem, worker.event);
  }
  static_cast<void>(poolLockDestroy(pool->lock));
  freeBlock(pool->mem, pool->work_threads);
  destroyObject(pool->mem, pool);
}

void _Threads_Run(ThreadsPool* pool, PoolJob job, void* const* arguments, int64_t count) {
  if (pool == nullptr) return;
  pool->nextJob = 0;
  for (ThreadsWorker& worker : workersOf(*pool)) {
    worker.functions = &job;
    worker.functionStride = 0;
    worker.arguments = arguments;
    worker.jobCount = count;
    worker.state = WorkerState::kWorking;
    worker.event->signal();
  }
  for (const ThreadsWorker& worker : workersOf(*pool)) await(worker, WorkerState::kIdle);
}

void* _Threads_WorkerMain(void* record) {
  ThreadsWorker& worker = *static_cast<ThreadsWorker*>(record);
  report(worker, WorkerState::kRunning);
  for (worker.event->wait(); worker.state != WorkerState::kStopped; worker.event->wait()) {
    while (const std::optional<int64_t> job = takeJob(worker)) {
      worker.functions[*job * worker.functionStride](worker.arguments[*job]);
    }
    report(worker, WorkerState::kIdle);
  }
  worker.state = WorkerState::kFinished;
  return nullptr;
}

}  // namespace zelvorin::kocommon
