/*
 * Stands between the program and its allocator and thread starts. The linker sends calls to the
 * wrap functions, which ask a Trigger whether to fail and otherwise pass on to the real ones. The
 * fault objects arm a Trigger when built and disarm it when destroyed. Heap blocks are counted
 * separately, whether or not a fault is armed.
 */
#include "tests/support/faults.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace zelvorin::test {
namespace {

// Counts the calls of one function and picks the one that fails.
class Trigger {
 public:
  void arm(int64_t index) {
    calls_ = 0;
    struck_ = false;
    // Stored last: until then a disarmed trigger still reads as kNever, and calls on other threads
    // leave the counter alone.
    index_ = index;
  }
  void arm(FaultChooser& chooser) {
    // Set before the index, or a call in between would fail without the chooser being asked.
    chooser_ = &chooser;
    arm(kEveryCall);
  }
  void disarm() {
    index_ = kNever;
    chooser_ = nullptr;
  }
  bool struck() const { return struck_; }

  bool fires() {
    // Relaxed, so that the counting does not order the threads under test and hide their races.
    const int64_t index = index_.load(std::memory_order_relaxed);
    // Calls are counted just for a numbered fault. With index 2 the calls draw 0, 1 and 2, so the
    // third one fires, and later ones draw higher numbers and pass.
    if (index == kNever || (index != kEveryCall && calls_.fetch_add(1, std::memory_order_relaxed) != index)) {
      return false;
    }
    if (FaultChooser* chooser = chooser_; chooser != nullptr && !chooser->fails()) return false;
    struck_ = true;
    return true;
  }

 private:
  static constexpr int64_t kNever = -2;
  std::atomic<int64_t> index_ = kNever;
  std::atomic<int64_t> calls_ = 0;
  std::atomic<FaultChooser*> chooser_ = nullptr;
  std::atomic<bool> struck_ = false;
};

// Constant initialisation makes these ready before any constructor of a static object can allocate
// or start a thread.
constinit Trigger allocations;
constinit Trigger threadStarts;
constinit std::atomic<int64_t> heapBlocks = 0;

}  // namespace

AllocationFault::AllocationFault(int64_t index) { allocations.arm(index); }
AllocationFault::AllocationFault(FaultChooser& chooser) { allocations.arm(chooser); }
AllocationFault::~AllocationFault() { allocations.disarm(); }
bool AllocationFault::struck() const { return allocations.struck(); }

ThreadStartFault::ThreadStartFault(int64_t index) { threadStarts.arm(index); }
ThreadStartFault::ThreadStartFault(FaultChooser& chooser) { threadStarts.arm(chooser); }
ThreadStartFault::~ThreadStartFault() { threadStarts.disarm(); }
bool ThreadStartFault::struck() const { return threadStarts.struck(); }

int64_t liveHeapBlocks() { return heapBlocks; }

int failEachAllocation(FunctionRef<void(const AllocationFault&)> attempt) {
  for (int index = 0;; ++index) {
    SCOPED_TRACE(testing::Message() << "allocation " << index << " fails");
    const int64_t blocksBefore = liveHeapBlocks();
    const AllocationFault fault(index);
    attempt(fault);
    EXPECT_EQ(liveHeapBlocks(), blocksBefore);
    // Code with two allocations is struck in runs 0 and 1 and not in run 2, so the index returned
    // equals the number of faults that struck.
    if (!fault.struck()) return index;
  }
}

// The labels give these functions the exact symbol names that the linker looks for, where C++
// would mangle their own.
void* realAllocateBlock(void* mem, int64_t count, size_t elementSize) __asm__("__real_" ALLOCATE_BLOCK);
void* wrapAllocateBlock(void* mem, int64_t count, size_t elementSize) __asm__("__wrap_" ALLOCATE_BLOCK);

void* wrapAllocateBlock(void* mem, int64_t count, size_t elementSize) {
  return allocations.fires() ? nullptr : realAllocateBlock(mem, count, elementSize);
}

extern "C" {

void* __real_MMemAlloc(void* manager, size_t size);
void __real_MMemFree(void* manager, void* block);
int __real_pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*), void* argument);

void* __wrap_MMemAlloc(void* manager, size_t size) {
  void* block = __real_MMemAlloc(manager, size);
  // A null manager means the heap. Failed allocations are not counted, and the free below skips
  // null blocks, so the two sides balance.
  if (manager == nullptr && block != nullptr) heapBlocks.fetch_add(1, std::memory_order_relaxed);
  return block;
}

void __wrap_MMemFree(void* manager, void* block) {
  if (manager == nullptr && block != nullptr) heapBlocks.fetch_sub(1, std::memory_order_relaxed);
  __real_MMemFree(manager, block);
}

int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*),
                          void* argument) {
  // pthread_create returns its error instead of setting errno, and EAGAIN is its code for a lack
  // of resources.
  return threadStarts.fires() ? EAGAIN : __real_pthread_create(thread, attributes, routine, argument);
}
}

}  // namespace zelvorin::test
