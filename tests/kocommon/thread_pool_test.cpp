/*
 * Takes one thread pool through start, 60 runs and teardown, then makes its start fail, and
 * finally hands null to the primitives. The fault helpers refuse one allocation or one thread
 * start at a time. Each time the pool has to report the failure and give back what it had taken.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kocommon/kothread_common.h"
#include "tests/support/faults.h"

namespace zelvorin::kocommon {
namespace {

// The counters are plain integers, so the thread sanitizer objects unless each run hands them over properly.
TEST(ThreadsPool, RunsEveryJobOnceInEveryRun) {
  ThreadsPool* pool = nullptr;
  ASSERT_EQ(_Threads_Init(kHeap, &pool), PoolStatus::kOk);
  for (int run = 0; run < 60; ++run) {
    // The sizes cycle through 0 to 11, so empty runs and runs of different lengths share one pool.
    std::vector<int> counters(run % 12);
    std::vector<void*> arguments;
    for (int& counter : counters) arguments.push_back(&counter);
    _Threads_Run(
        pool, [](void* counter) { ++*static_cast<int*>(counter); }, arguments.data(), std::ssize(arguments));
    EXPECT_EQ(counters, std::vector<int>(counters.size(), 1));
  }
  _Threads_Uninit(pool);
}

TEST(ThreadsPool, UnwindsWithoutMemoryOrThreads) {
  const auto expectRefusal = [] {
    ThreadsPool* pool = nullptr;
    const PoolStatus status = _Threads_Init(kHeap, &pool);
    // The pointer is null exactly when memory ran out. After another failure there is still a
    // pool, so it must be uninitialised whatever the status.
    EXPECT_EQ(pool == nullptr, status == PoolStatus::kOutOfMemory);
    _Threads_Uninit(pool);
    return failed(status);
  };
  EXPECT_GT(test::failEachAllocation([&](const test::AllocationFault& fault) {
              const bool refused = expectRefusal();
              EXPECT_EQ(refused, fault.struck());
            }),
            _Threads_Count());

  const int64_t blocks = test::liveHeapBlocks();
  for (int worker = 0; worker < _Threads_Count(); ++worker) {
    const test::ThreadStartFault fault(worker);
    EXPECT_TRUE(expectRefusal());
  }
  // A start that stops partway must also free what belongs to the workers that did start.
  EXPECT_EQ(test::liveHeapBlocks(), blocks);
}

TEST(ThreadsPool, PrimitivesReportNullHandles) {
  EXPECT_EQ(threadEventWait(nullptr, kWaitForever), PoolStatus::kNullEvent);
  EXPECT_EQ(threadEventSignal(nullptr), PoolStatus::kNullEvent);
  EXPECT_EQ(threadEventDestroy(kHeap, nullptr), PoolStatus::kNullEvent);
  EXPECT_EQ(poolLockAcquire(nullptr), PoolStatus::kNullLock);
  EXPECT_EQ(poolLockRelease(nullptr), PoolStatus::kNullLock);
}

}  // namespace
}  // namespace zelvorin::kocommon
