/*
 * Checks the base layer that the image code stands on: shared matrix buffers, fatal errors,
 * allocator hooks and parallel loops. The allocator hooks and the thread pool are global to the
 * process, so tests that change them put them back, work in a death test's child process, or
 * release the pool first. The loop tests count iterations to show that each one runs exactly once,
 * even while another thread keeps releasing the pool.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <latch>
#include <thread>

#include "qel/alloc.h"
#include "qel/error.h"
#include "qel/mat.h"
#include "qel/parallel.h"
#include "ravstd/condition_variable.h"
#include "ravstd/thread.h"
#include "tests/support/faults.h"

namespace zelvorin::qel {
namespace {

TEST(Mat, ViewsShareTheBufferAndKeepItAlive) {
  Mat whole(6, 5, makeType(k16S, 2));
  whole.fillBytes(1);
  // Five columns of two 16-bit channels take 5 * 2 * 2 = 20 bytes.
  EXPECT_EQ(whole.step, 20);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(whole.data) % 16, 0U);

  Mat columns(whole, Range::all(), {1, 3});
  const Mat row(whole, Rect{0, 4, 5, 1});
  EXPECT_EQ(columns.flags & ~Mat::kTypeMask, Mat::kSubmatrix);
  EXPECT_EQ(row.flags & ~Mat::kTypeMask, Mat::kSubmatrix | Mat::kContinuous);
  EXPECT_TRUE(Mat(whole, {2, 2}, Range::all()).empty());
  // The three are whole, columns and row; the empty view was a temporary.
  EXPECT_EQ(*whole.refcount, 3);

  whole.release();
  columns.fillBytes(2);
  Mat copy;
  row.copyTo(copy);
  columns.fillBytes(3);
  // Each pixel has two values, so indices 2 to 5 are columns 1 and 2, which hold 2s, and indices 1
  // and 6 belong to their neighbours. The later fill with 3s must not reach the copy.
  const int16_t* values = copy.ptr<int16_t>();
  EXPECT_EQ((std::array{values[1], values[2], values[5], values[6]}),
            (std::array<int16_t, 4>{0x101, 0x202, 0x202, 0x101}));
}

TEST(Mat, CreateKeepsABufferOfTheSameElementSize) {
  int32_t mine[6];
  // A step of 12 bytes for 8 bytes of pixels puts row 1 at mine + 3, which shows that the caller's
  // buffer is still in use after the first create.
  Mat m(2, 2, k32S, mine, 12);
  m.create(2, 2, k32F);
  EXPECT_EQ(m.ptr<int32_t>(1), mine + 3);
  EXPECT_EQ(m.type(), k32F);
  m.create(2, 2, k16S);
  EXPECT_TRUE(m.refcount != nullptr && m.isContinuous());
  EXPECT_EQ(Mat(0, 5, k32F).data, nullptr);
}

TEST(FatalErrors, AreLoggedBeforeTheAbort) {
  EXPECT_DEATH(Mat(Mat(3, 3, k8U), Rect{1, 0, 3, 3}),
               R"(E/QEL: Assert occurs: roi.inSize\(m.cols, m.rows\), at Mat:src/qel/mat:[0-9]+: )");
  EXPECT_DEATH(Mat(-2, -2, k8U), "Assert occurs");
  // The product is 2^32, too large for a 32-bit size.
  EXPECT_DEATH(Mat(65536, 65536, k8U), "Assert occurs");
  EXPECT_DEATH(ravstd::thread().join(),
               R"(Error occurs \(Unspecified error\) at join:src/ravstd/thread:.*Invalid thread)");
  EXPECT_DEATH(ravstd::_check_for_wait({}), "There is no associated mutex");
  // The statement runs in the death test's child process, so the failing hook does not stay
  // installed here.
  const auto exhaust = [] {
    setAllocator([](void*, size_t) -> void* { return nullptr; }, nullptr, nullptr);
    fastMalloc(1);
  };
  EXPECT_DEATH(exhaust(), R"(\(Insufficient memory\) at fastMalloc:src/qel/alloc:.*QX_Error: Failed to allocate)");
  EXPECT_STREQ(errorStr(-964), "OpenGL API call error");
  EXPECT_STREQ(errorStr(-963), "Unknown error code -963");
  EXPECT_STREQ(errorStr(5), "Unknown status code 5");
}

TEST(Allocator, ABlockGoesBackToTheHooksThatServedIt) {
  int live = 0;
  const auto allocate = [](void* count, size_t size) { return ++*static_cast<int*>(count), std::malloc(size); };
  const auto release = [](void* count, void* block) { --*static_cast<int*>(count), std::free(block); };
  setAllocator(nullptr, nullptr, nullptr);
  void* fromHeap = fastMalloc(0);
  setAllocator(allocate, release, &live);
  void* fromHooks = fastMalloc(10);
  // The hooks are installed by now, but this block came from the heap, so the count must stay at
  // 1.
  fastFree(fromHeap);
  EXPECT_EQ(live, 1);
  setAllocator(nullptr, nullptr, nullptr);
  fastFree(fromHooks);
  EXPECT_EQ(live, 0);
}

TEST(ParallelFor, UsesAllThreadsOfThePoolAtOnce) {
  const int threads = getPoolThreadCount();
  // Each iteration waits until all of them have started. If one thread had to run two of them, the
  // loop would hang.
  std::latch allInside(threads);
  parallel_for(0, threads, [&](int) {
    allInside.arrive_and_wait();
    EXPECT_EQ(getNumThreads(), 1);
    EXPECT_EQ(getPoolThreadCount(), threads);
  });
  EXPECT_EQ(getNumThreads(), threads);
}

TEST(ParallelFor, NestedAndConcurrentLoopsSurviveAReleaseOfThePool) {
  const auto loop = [] {
    for (int round = 0; round < 200; ++round) {
      std::array<int, 35> runs = {};
      // Five outer steps of seven cover 0 to 34 without overlap, so the plain integers are not
      // shared between iterations.
      parallel_for(0, 5, [&](int i) { parallel_for(7 * i, 7 * i + 7, [&](int j) { ++runs[j]; }); });
      ASSERT_EQ(std::count(runs.begin(), runs.end(), 1), 35);
    }
  };
  std::atomic<bool> finished = false;
  std::thread releaser([&] {
    for (; !finished; std::this_thread::yield()) releaseThreadPool();
  });
  std::thread other(loop);
  loop();
  other.join();
  finished = true;
  releaser.join();
}

TEST(ParallelFor, RunsOnTheCallerWhenNoThreadStarts) {
  releaseThreadPool();
  // The pool was released just before, so the loop has to start threads anew and meets the fault.
  const test::ThreadStartFault fault;
  int rows = 0;
  parallelStripes({3, 20}, 4, [&](Range stripe) { rows += stripe.size(); });
  EXPECT_EQ(rows, 17);
}

TEST(CpuCount, ReadsProcessorLists) {
  const std::string path = testing::TempDir() + "possible-" + std::to_string(getpid());
  // The second list gives 4 + 1 + 2 = 7. A reversed range, an empty file and, below, a missing
  // file count as one processor.
  for (const auto& [list, count] : {std::pair{"0-7\n", 8}, {"0-3,6,8-9\n", 7}, {"0\n", 1}, {"7-0", 1}, {"", 1}}) {
    std::ofstream(path) << list;
    EXPECT_EQ(countListedCpus(path.c_str()), count) << list;
  }
  std::remove(path.c_str());
  EXPECT_EQ(countListedCpus(path.c_str()), 1);
}

}  // namespace
}  // namespace zelvorin::qel
