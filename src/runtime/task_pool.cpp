/*
 * Runs submitted functions on worker threads that share a ring of tasks under one mutex, and
 * reports their ends through a list of finished ids under another. A submit reserves room in that
 * list, queues the task and wakes a worker; the worker appends the id when the function returns,
 * and a wait takes it out again. The two mutexes are never held together. runTasks builds on this
 * with a shared counter from which the caller and the workers draw job indices. The remaining
 * functions switch processors on and back through their control files.
 */
#include "runtime/task_pool.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <bitset>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>

#include "runtime/bands.h"
#include "runtime/block_cache.h"
#include "runtime/numeric.h"
#include "runtime/thread.h"
#include "runtime/thread_cache.h"

namespace zelvorin::inline runtime {
namespace {

constexpr size_t kQueueSlots = 128;
constexpr uint32_t kMaxCpus = 64;
// Ids run from 0 to this value and then start again at 0. They never turn negative, so a submit
// can return either an id or a negative SyncStatus.
constexpr int32_t kLastTaskId = 0x7FFFFFFE;

struct PoolTask {
  void (*function)(void*);
  void* argument;
  int32_t id;
  BlockCache* cache;  // the submitter's
};

}  // namespace

struct TaskPool {
  TaskPool(MemHandle memory, CpuCounts cpus)
      : mem(memory),
        done(memory),
        onlineCpus(std::clamp(cpus.online, 1U, kMaxCpus)),
        configuredCpus(std::clamp(cpus.configured, 1U, kMaxCpus)) {}

  MemHandle mem;

  std::mutex queueMutex;
  std::condition_variable taskAvailable;
  std::array<PoolTask, kQueueSlots> queue{};
  // Slot of the oldest task. With the head at 126 and 3 tasks queued, they sit in slots 126, 127
  // and 0, and the next one goes into slot 1.
  size_t queueHead = 0;
  size_t queued = 0;
  int32_t nextId = 0;
  bool shutdown = false;

  // A submit reserves room in `done` for its id, so an id is never dropped, however late it is collected.
  std::mutex doneMutex;
  std::condition_variable taskDone;
  Buffer<int32_t> done;
  // Tasks submitted but not yet waited for, be they queued, running or finished.
  size_t uncollected = 0;

  // Filled from the front, so the first kNoThread ends the part in use; runTasks relies on that.
  std::array<ThreadHandle, kMaxCpus> threads{};

  uint32_t onlineCpus;
  uint32_t configuredCpus;
  bool forcedOnline = false;
  std::bitset<kMaxCpus> wasOnline;
};

namespace {

// The oldest queued task; none once the pool shuts down, even with tasks left.
std::optional<PoolTask> takeTask(TaskPool& pool) {
  std::unique_lock lock(pool.queueMutex);
  pool.taskAvailable.wait(lock, [&] { return pool.shutdown || pool.queued > 0; });
  if (pool.shutdown) return std::nullopt;
  --pool.queued;
  return pool.queue[std::exchange(pool.queueHead, (pool.queueHead + 1) % kQueueSlots)];
}

void* TaskPool_WorkerMain(void* argument) {
  TaskPool& pool = *static_cast<TaskPool*>(argument);
  while (const std::optional<PoolTask> task = takeTask(pool)) {
    const BlockCache::Scope scope(task->cache);
    task->function(task->argument);
    {
      const std::lock_guard lock(pool.doneMutex);
      // The submit has already made room for this id, so the append needs no new memory at a point
      // where no caller could be told of a failure.
      pool.done.appendReserved(task->id);
    }
    // All waiters share this condition and each looks for its own id, so waking a single one might
    // wake the wrong one.
    pool.taskDone.notify_all();
  }
  return nullptr;
}

bool reserveDoneSlot(TaskPool& pool) {
  const std::lock_guard lock(pool.doneMutex);
  // Room for one more id, in whole steps of 128: 127 uncollected tasks ask for 128 slots, 128 ask
  // for 256.
  const size_t slots = (pool.uncollected / kQueueSlots + 1) * kQueueSlots;
  if (failed(pool.done.reserve(static_cast<int64_t>(slots)))) return false;
  ++pool.uncollected;
  return true;
}

std::optional<int32_t> enqueue(TaskPool& pool, void (*function)(void*), void* argument) {
  const std::lock_guard lock(pool.queueMutex);
  // A refused task uses up no id.
  if (pool.queued == kQueueSlots) return std::nullopt;
  const int32_t id = std::exchange(pool.nextId, pool.nextId < kLastTaskId ? pool.nextId + 1 : 0);
  pool.queue[(pool.queueHead + pool.queued++) % kQueueSlots] = {function, argument, id, BlockCache::current()};
  return id;
}

std::FILE* openOnlineFile(const char* cpuFolder, uint32_t cpu, const char* mode) {
  char path[4096];
  std::snprintf(path, sizeof(path), "%s/cpu%u/online", cpuFolder, cpu);
  return std::fopen(path, mode);
}

std::optional<bool> readOnline(const char* cpuFolder, uint32_t cpu) {
  std::FILE* file = openOnlineFile(cpuFolder, cpu, "rt");
  if (file == nullptr) return std::nullopt;
  const int first = std::fgetc(file);
  std::fclose(file);
  if (first == EOF) return std::nullopt;
  return first >= '1' && first <= '9';
}

bool writeOnline(const char* cpuFolder, uint32_t cpu, bool online) {
  std::FILE* file = openOnlineFile(cpuFolder, cpu, "wt");
  if (file == nullptr) return false;
  const bool written = std::fputc(online ? '1' : '0', file) != EOF;
  // The file is closed even after a failed write. The result of closing counts too, because the
  // buffered character may reach the file only then.
  return std::fclose(file) == 0 && written;
}

}  // namespace

CpuCounts systemCpuCounts() {
  return {saturate<uint32_t>(sysconf(_SC_NPROCESSORS_ONLN)), saturate<uint32_t>(sysconf(_SC_NPROCESSORS_CONF))};
}

TaskPool* TaskPool_Create(MemHandle mem, uint32_t threads, CpuCounts cpus) {
  // From here on an early return destroys the pool through its owner, which also stops and joins
  // the workers started so far.
  OwnedTaskPool pool(createObject<TaskPool>(mem, mem, cpus));
  if (!pool || failed(pool->done.reserve(kQueueSlots))) return nullptr;
  // With 8 processors configured and 6 online, 0 gives 6 workers and 12 gives 8.
  const uint32_t count = threads != 0 ? std::min(threads, pool->configuredCpus) : pool->onlineCpus;
  for (uint32_t i = 0; i < count; ++i) {
    pool->threads[i] = threadCreate(TaskPool_WorkerMain, pool.get());
    if (pool->threads[i] == kNoThread) return nullptr;
  }
  return pool.release();
}

int32_t TaskPool_Submit(TaskPool* pool, void (*function)(void*), void* argument) {
  if (pool == nullptr) return static_cast<int32_t>(SyncStatus::kFailed);
  // The room must exist before the task is queued, since a worker may finish it before this
  // function returns.
  if (!reserveDoneSlot(*pool)) return static_cast<int32_t>(SyncStatus::kQueueFull);
  const std::optional<int32_t> id = enqueue(*pool, function, argument);
  if (!id) {
    const std::lock_guard lock(pool->doneMutex);
    --pool->uncollected;
    return static_cast<int32_t>(SyncStatus::kQueueFull);
  }
  pool->taskAvailable.notify_one();
  return *id;
}

SyncStatus TaskPool_Wait(TaskPool* pool, int32_t id) {
  if (pool == nullptr || id < 0) return SyncStatus::kFailed;
  Buffer<int32_t>& done = pool->done;
  std::unique_lock lock(pool->doneMutex);
  // The id may already be listed, as a task can end before its wait begins.
  pool->taskDone.wait(lock, [&] { return std::find(done.begin(), done.end(), id) != done.end(); });
  done.truncate(static_cast<size_t>(std::remove(done.begin(), done.end(), id) - done.begin()));
  --pool->uncollected;
  return SyncStatus::kOk;
}

SyncStatus TaskPool_Destroy(TaskPool* pool) {
  if (pool == nullptr) return SyncStatus::kFailed;
  {
    // Setting the flag under the queue's mutex keeps a worker from seeing it unset and then
    // falling asleep after the notification has passed.
    const std::lock_guard lock(pool->queueMutex);
    if (std::exchange(pool->shutdown, true)) return SyncStatus::kShuttingDown;
  }
  pool->taskAvailable.notify_all();
  // Unused entries are kNoThread, which threadJoin skips. The pool may be freed only after the
  // last worker has left it.
  for (const ThreadHandle thread : pool->threads) threadJoin(thread, kWaitForever);
  destroyObject(pool->mem, pool);
  return SyncStatus::kOk;
}

void* TaskPool_Alloc(MemHandle mem, size_t size) { return allocateBlock(mem, static_cast<int64_t>(size)); }

void TaskPool_Free(MemHandle mem, void* block) { freeBlock(mem, block); }

SyncStatus TaskPool_ForceCpusOnline(TaskPool* pool, const char* cpuFolder) {
  if (pool == nullptr) return SyncStatus::kFailed;
  std::bitset<kMaxCpus> online;
  // All states are read before the first write, so an unreadable file leaves every processor as it
  // was.
  for (uint32_t cpu = 0; cpu < pool->configuredCpus; ++cpu) {
    const std::optional<bool> state = readOnline(cpuFolder, cpu);
    if (!state) return SyncStatus::kFailed;
    online[cpu] = *state;
  }
  pool->wasOnline = online;
  if (pool->onlineCpus >= pool->configuredCpus) return SyncStatus::kOk;

  // Set before the first write, so that after a failure part way TaskPool_RestoreCpus still puts
  // back what was switched.
  pool->forcedOnline = true;
  uint32_t offline = pool->configuredCpus - pool->onlineCpus;
  for (uint32_t cpu = 0; cpu < pool->configuredCpus && offline > 0; ++cpu) {
    if (online[cpu]) continue;
    if (!writeOnline(cpuFolder, cpu, true)) return SyncStatus::kFailed;
    --offline;
  }
  return SyncStatus::kOk;
}

SyncStatus TaskPool_RestoreCpus(TaskPool* pool, const char* cpuFolder) {
  if (pool == nullptr) return SyncStatus::kFailed;
  if (!pool->forcedOnline) return SyncStatus::kOk;
  for (uint32_t cpu = 0; cpu < pool->configuredCpus; ++cpu) {
    if (!writeOnline(cpuFolder, cpu, pool->wasOnline[cpu])) return SyncStatus::kFailed;  // still forced: try again
  }
  pool->forcedOnline = false;
  return SyncStatus::kOk;
}

void runTasks(TaskPool* pool, int count, FunctionRef<void(int)> job) {
  if (pool == nullptr && ThreadCache::current() != nullptr) return runJobs(count, job);

  std::atomic<int> next = 0;
  auto drain = [&] {
    // Each index goes to exactly one thread, and a quick thread simply draws more of them. A task
    // that starts late finds the counter at `count` or beyond and ends at once.
    for (int index = next++; index < count; index = next++) job(index);
  };
  // The pool takes a plain function pointer, so `drain` travels as the argument. It lives on this
  // stack, which is why the waits below must end before this function returns.
  const auto runDrain = [](void* argument) { (*static_cast<decltype(drain)*>(argument))(); };

  // The caller takes the place of one worker, which saves waking it.
  std::array<int32_t, kMaxCpus> ids;
  int submitted = 0;
  // Three jobs on a pool of eight workers make two submissions, the caller being the third to
  // drain.
  while (pool != nullptr && submitted + 1 < std::min<int>(count, kMaxCpus) &&
         pool->threads[submitted + 1] != kNoThread) {
    ids[submitted++] = TaskPool_Submit(pool, runDrain, &drain);
  }
  drain();
  // A refused submit left a negative number here, which TaskPool_Wait turns down at once; the
  // other drainers have taken its share of the jobs.
  for (int i = 0; i < submitted; ++i) (void)TaskPool_Wait(pool, ids[i]);
}

void runSlices(TaskPool* pool, RowRange rows, FunctionRef<void(RowRange)> kernel) {
  runTasks(pool, kSliceCount, [&](int index) { kernel(proportionalBand(rows, index, kSliceCount)); });
}

}  // namespace zelvorin::inline runtime
