/*
 * Checks that a BlockCache in scope serves the calling thread, a worker and a pool task from slabs
 * that it keeps between frames, and that allocation falls back on the heap when a slab is refused.
 */
#include "runtime/block_cache.h"

#include <gtest/gtest.h>

#include "runtime/task_pool.h"
#include "runtime/thread.h"
#include "tests/support/faults.h"

namespace zelvorin {
namespace {

constexpr int64_t kMegabyte = 1 << 20;

TEST(BlockCache, LaterFramesTakeNothingFromTheHeapAndDestructionReturnsAll) {
  const OwnedTaskPool pool(TaskPool_Create(kHeap, 2));
  // Read after the pool's creation, so that the pool's own blocks are part of the baseline.
  const int64_t before = test::liveHeapBlocks();
  {
    BlockCache cache;
    for (int frame = 0; frame < 3; ++frame) {
      Buffer<uint8_t> ordinary, huge, ofWorker, ofTask;  // freed outside the scope
      const BlockCache::Scope scope(&cache);
      ASSERT_EQ(ordinary.allocate((1 + frame) * kMegabyte), Status::kOk);
      ASSERT_EQ(huge.allocate(40 * kMegabyte), Status::kOk);
      Worker().start([&] { EXPECT_EQ(ofWorker.allocate(kMegabyte), Status::kOk); });
      const auto task = [](void* buffer) {
        EXPECT_EQ(static_cast<Buffer<uint8_t>*>(buffer)->allocate(kMegabyte), Status::kOk);
      };
      EXPECT_EQ(TaskPool_Wait(pool.get(), TaskPool_Submit(pool.get(), task, &ofTask)), SyncStatus::kOk);
      EXPECT_EQ(test::liveHeapBlocks(), before + 2);  // the two slabs
    }
  }
  EXPECT_EQ(test::liveHeapBlocks(), before);
}

TEST(BlockCache, TheHeapServesWhenNoSlabCanBeHad) {
  BlockCache cache;
  const BlockCache::Scope scope(&cache);
  const test::AllocationFault secondAllocation(1);
  // Faults count from 0, so the second allocateBlock call returns null here, and the assignment
  // must succeed all the same.
  EXPECT_EQ(Buffer<uint8_t>().assign(kMegabyte, 1), Status::kOk);
  EXPECT_TRUE(secondAllocation.struck());
}

}  // namespace
}  // namespace zelvorin
