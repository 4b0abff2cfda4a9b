// A fixed set of worker threads behind a queue of 128 tasks. Any thread may submit and wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "runtime/event.h"
#include "runtime/function_ref.h"
#include "runtime/geometry.h"
#include "runtime/memory.h"

namespace zelvorin::inline runtime {

struct TaskPool;

struct CpuCounts {
  uint32_t online;
  uint32_t configured;
};
CpuCounts systemCpuCounts();

// Starts `threads` workers, at most one per configured processor; one per online processor when `threads` is 0.
// Processors beyond 64 do not count. Null, with nothing left behind, when memory or a thread cannot be had.
TaskPool* TaskPool_Create(MemHandle mem, uint32_t threads, CpuCounts cpus = systemCpuCounts());

// Queues function(argument) and returns the task's id, or a negative SyncStatus: a null pool or a full queue.
[[nodiscard]] int32_t TaskPool_Submit(TaskPool* pool, void (*function)(void*), void* argument);

// Returns once the task has finished. Each id is waited for exactly once; the result of a refused submit fails.
SyncStatus TaskPool_Wait(TaskPool* pool, int32_t id);

// Lets running tasks finish, drops the queued ones and frees the pool.
SyncStatus TaskPool_Destroy(TaskPool* pool);

void* TaskPool_Alloc(MemHandle mem, size_t size);
void TaskPool_Free(MemHandle mem, void* block);

constexpr char kCpuFolder[] = "/sys/devices/system/cpu";

// Switches on as many processors as were offline when the pool was created, remembering their state, and puts that
// state back. Each stops at the first control file that it cannot use.
SyncStatus TaskPool_ForceCpusOnline(TaskPool* pool, const char* cpuFolder = kCpuFolder);
SyncStatus TaskPool_RestoreCpus(TaskPool* pool, const char* cpuFolder = kCpuFolder);

struct TaskPoolDeleter {
  void operator()(TaskPool* pool) const { (void)TaskPool_Destroy(pool); }
};
using OwnedTaskPool = std::unique_ptr<TaskPool, TaskPoolDeleter>;

// Runs job(0) to job(count - 1) on the pool and waits for them. The caller runs what the pool refuses. For a null
// pool the ThreadCache in scope stands in, or else the caller alone. Jobs must not wait for each other, nor submit to
// the same pool.
void runTasks(TaskPool* pool, int count, FunctionRef<void(int index)> job);

// Runs a kernel as tasks over kSliceCount proportional bands, some of which may be empty.
void runSlices(TaskPool* pool, RowRange rows, FunctionRef<void(RowRange slice)> kernel);

}  // namespace zelvorin::inline runtime
