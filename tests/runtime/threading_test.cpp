/*
 * Runs events, bands, cached threads and the task pool on real threads. Injected faults make
 * thread starts and allocations fail, and a gate holds a pool's single worker so that the state of
 * its queue is known. The processor switching works on control files in a temporary folder.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <latch>
#include <thread>

#include "runtime/bands.h"
#include "runtime/task_pool.h"
#include "runtime/thread.h"
#include "runtime/thread_cache.h"
#include "tests/support/faults.h"

namespace zelvorin {
namespace {

TEST(Event, IsAFlagThatOneWaitConsumes) {
  OsEvent* event = eventCreate(kHeap);
  EXPECT_EQ(eventSignal(event), SyncStatus::kOk);
  // A second signal adds nothing: one wait takes the flag down, and the poll then finds it
  // lowered.
  EXPECT_EQ(eventSignal(event), SyncStatus::kOk);
  EXPECT_EQ(eventWait(event, kWaitForever), SyncStatus::kOk);
  EXPECT_FALSE(event->poll());
  // No signal is pending, so this wait ends by its time limit, which also counts as kOk.
  EXPECT_EQ(eventWait(event, 1'000'000), SyncStatus::kOk);

  // A plain int, so the event itself has to make the worker's write visible to the waiting thread.
  int handedOver = 0;
  Worker worker;
  worker.start([&] {
    handedOver = 7;
    event->signal();
  });
  event->wait();
  EXPECT_EQ(handedOver, 7);
  EXPECT_EQ(eventDestroy(kHeap, event), SyncStatus::kOk);
  EXPECT_EQ(eventWait(nullptr, 0), SyncStatus::kNullEvent);
}

TEST(Bands, EveryRowRunsOnceWhicheverThreadFailsToStart) {
  for (const int64_t failing : {test::kEveryCall, int64_t{1}, int64_t{99}}) {
    for (const int height : {0, 1, 3, 50}) {
      const test::ThreadStartFault fault(failing);
      std::vector<int> visits(height + 2);
      // The range starts at 2 rather than 0, so a band that took its rows from 0 would leave wrong
      // counts, and height 0 gives an empty range.
      runBands({2, height + 2}, [&](RowRange band) {
        for (int y = band.begin; y < band.end; ++y) ++visits[y];
      });
      EXPECT_EQ(std::count(visits.begin() + 2, visits.end(), 1), height);
    }
  }
}

TEST(Bands, TheLowestFailureIsReported) {
  constexpr Status kResults[] = {Status::kOk, Status::kUnsupported, Status::kOk, Status::kOutOfMemory, Status::kOk};
  // Jobs 1 and 3 fail. The one with the lower index is reported, whichever ends first.
  EXPECT_EQ(tryJobs(5, [&](int i) { return kResults[i]; }), Status::kUnsupported);
}

TEST(ThreadCache, StartsNoThreadTwiceAndWakesThoseAsleep) {
  ThreadCache cache;
  const ThreadCache::Scope scope(&cache);
  Worker worker;
  std::thread::id first, second;
  ASSERT_TRUE(worker.tryStart([&] { first = std::this_thread::get_id(); }));
  worker.join();

  constexpr std::chrono::milliseconds kLongEnoughToFallAsleep{20};
  std::this_thread::sleep_for(kLongEnoughToFallAsleep);
  // From here no new thread can start, so a worker that does start must have been given the cached
  // one.
  const test::ThreadStartFault noMoreThreads;
  ASSERT_TRUE(worker.tryStart([&] {
    // Keeps the cached thread busy while the next worker asks for one and has to be refused.
    std::this_thread::sleep_for(kLongEnoughToFallAsleep);
    second = std::this_thread::get_id();
  }));
  EXPECT_FALSE(Worker().tryStart([] {}));
  worker.join();
  EXPECT_EQ(first, second);
  EXPECT_NE(first, std::this_thread::get_id());
}

TEST(ThreadCache, NestedJobsRunOnceAndMoreWorkersThanItKeepsRunTogether) {
  ThreadCache cache;
  const ThreadCache::Scope scope(&cache);
  std::array<int, 25> runs = {};
  for (int round = 0; round < 100; ++round) {
    // An outer job waits for its inner ones, so the cache must not let a waiting job hold up those
    // it waits for. Each of the 25 pairs has its own counter, which the 100 rounds bring to 100.
    runJobs(5, [&](int outer) { runJobs(5, [&](int inner) { ++runs[5 * outer + inner]; }); });
  }
  EXPECT_EQ(std::count(runs.begin(), runs.end(), 100), 25);

  // The latch opens when all 40 have arrived, so a worker queued behind another would hang the
  // test. It is declared before the workers and so outlives them.
  std::latch allRunning(40);
  std::array<Worker, 40> workers;
  for (Worker& worker : workers) EXPECT_TRUE(worker.tryStart([&] { allRunning.arrive_and_wait(); }));
}

void increment(void* counter) { ++*static_cast<std::atomic<int>*>(counter); }

// Keeps the only worker of a pool busy until it is opened.
struct Gate {
  int32_t submitTo(TaskPool* pool) {
    const auto block = [](void* self) {
      static_cast<Gate*>(self)->reached.signal();
      static_cast<Gate*>(self)->opened.wait();
    };
    const int32_t id = TaskPool_Submit(pool, block, this);
    // Returns once the worker is inside the block, so the queue is empty and whatever is submitted
    // next stays in it. The gate must outlive that task, which uses it by pointer.
    reached.wait();
    return id;
  }
  OsEvent reached, opened;
};

TEST(TaskPool, AFullQueueRefusesAndNoFinishedIdIsLost) {
  Gate gate;
  std::atomic<int> done = 0;
  const OwnedTaskPool pool(TaskPool_Create(kHeap, 1));
  std::vector<int32_t> ids = {gate.submitTo(pool.get())};
  // With the worker held, 128 tasks fill the queue and the next one is refused with a negative id.
  for (int i = 0; i < 128; ++i) ids.push_back(TaskPool_Submit(pool.get(), increment, &done));
  const int32_t refused = TaskPool_Submit(pool.get(), increment, &done);
  EXPECT_EQ(refused, -4);
  EXPECT_EQ(TaskPool_Wait(pool.get(), refused), SyncStatus::kFailed);

  gate.opened.signal();
  // Waiting for the newest id first means that the older tasks have long finished, and their ids
  // must still be recognised.
  for (auto id = ids.rbegin(); id != ids.rend(); ++id) EXPECT_EQ(TaskPool_Wait(pool.get(), *id), SyncStatus::kOk);
  EXPECT_EQ(done, 128);
}

TEST(TaskPool, DestructionWaitsForTheRunningTaskAndDropsTheRest) {
  Gate gate;
  std::atomic<int> done = 0;
  TaskPool* pool = TaskPool_Create(kHeap, 1);
  gate.submitTo(pool);
  ASSERT_GE(TaskPool_Submit(pool, increment, &done), 0);

  // One of the two starts the destruction; the other is told so, and lets the running task end.
  std::atomic<int> refusals = 0;
  const auto destroy = [&] {
    if (TaskPool_Destroy(pool) != SyncStatus::kShuttingDown) return;
    ++refusals;
    // The pool cannot go away before its running task ends, and that task waits for this signal.
    // The refused call therefore still finds the pool alive.
    gate.opened.signal();
  };
  std::thread other(destroy);
  destroy();
  other.join();
  EXPECT_EQ(refusals, 1);
  EXPECT_EQ(done, 0);
}

TEST(TaskPool, FailedCreationLeavesNothingAndJobsRunAnyway) {
  const auto createAndRun = [](const auto& fault) {
    const OwnedTaskPool pool(TaskPool_Create(kHeap, 4, {.online = 4, .configured = 4}));
    EXPECT_EQ(pool == nullptr, fault.struck());
    std::vector<int> runs(9);
    // After a fault the pool is null, and runTasks must still run each job once.
    runTasks(pool.get(), 9, [&](int i) { ++runs[i]; });
    EXPECT_EQ(runs, std::vector(9, 1));
  };
  EXPECT_GT(test::failEachAllocation(createAndRun), 0);
  // Faults count from 0, so this lets one thread start and refuses the second, leaving a started
  // thread to clean up.
  createAndRun(test::ThreadStartFault(1));
  EXPECT_EQ(test::liveHeapBlocks(), 0);
}

TEST(TaskPool, SwitchesProcessorsOnAndBack) {
  // The process id keeps test programs that run at the same time out of each other's folder.
  const std::filesystem::path folder = testing::TempDir() + "cpus-" + std::to_string(getpid());
  const auto onlineFile = [&](int cpu) { return folder / ("cpu" + std::to_string(cpu)) / "online"; };
  const auto states = [&] {
    std::string text;
    for (int cpu = 0; cpu < 4; ++cpu) text += static_cast<char>(std::ifstream(onlineFile(cpu)).get());
    return text;
  };
  const OwnedTaskPool pool(TaskPool_Create(kHeap, 1, {.online = 2, .configured = 4}));
  // The folder does not exist yet, so no control file can be reached.
  EXPECT_EQ(TaskPool_ForceCpusOnline(pool.get(), folder.c_str()), SyncStatus::kFailed);

  // One more has gone offline since the pool was created, and stays so.
  for (int cpu = 0; cpu < 4; ++cpu) {
    std::filesystem::create_directories(onlineFile(cpu).parent_path());
    std::ofstream(onlineFile(cpu)) << (cpu == 1 ? "1\n" : "0\n");
  }
  EXPECT_EQ(TaskPool_ForceCpusOnline(pool.get(), folder.c_str()), SyncStatus::kOk);
  // At creation 4 - 2 = 2 processors were offline, so two are switched on, 0 and 2, and 3 is left
  // as it was.
  EXPECT_EQ(states(), "1110");

  // A restore that cannot reach every control file can be tried again, and a finished one changes nothing more.
  std::filesystem::remove_all(onlineFile(3).parent_path());
  EXPECT_EQ(TaskPool_RestoreCpus(pool.get(), folder.c_str()), SyncStatus::kFailed);
  std::filesystem::create_directories(onlineFile(3).parent_path());
  std::ofstream(onlineFile(3)) << "1\n";
  EXPECT_EQ(TaskPool_RestoreCpus(pool.get(), folder.c_str()), SyncStatus::kOk);
  // Processor 3 came back as on, and the second attempt switches it off again along with 0 and 2.
  // Processor 1, on from the start, stays on.
  EXPECT_EQ(states(), "0100");
  std::ofstream(onlineFile(0)) << "1\n";
  EXPECT_EQ(TaskPool_RestoreCpus(pool.get(), folder.c_str()), SyncStatus::kOk);
  // Processor 0 was switched on after the restore had finished, so another restore must leave it
  // alone.
  EXPECT_EQ(states(), "1100");
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace zelvorin
