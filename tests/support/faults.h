// Makes allocations and thread starts fail on demand. The test programs are linked so that allocateBlock, MMemAlloc,
// MMemFree and pthread_create pass through here. One fault of each kind may exist at a time.
#pragma once

#include <cstdint>

#include "runtime/function_ref.h"

namespace zelvorin::test {

constexpr int64_t kEveryCall = -1;

// Picks the failing calls by something other than their number. It is asked at each call, on that call's thread.
class FaultChooser {
 public:
  virtual bool fails() = 0;

 protected:
  ~FaultChooser() = default;
};

// While it lives, allocateBlock call number `index`, counted from 0 over all threads, fails. The toolkit's allocator,
// whose failure is fatal, does not go through it.
class AllocationFault {
 public:
  explicit AllocationFault(int64_t index);
  explicit AllocationFault(FaultChooser& chooser);
  AllocationFault(const AllocationFault&) = delete;
  AllocationFault& operator=(const AllocationFault&) = delete;
  ~AllocationFault();
  bool struck() const;
};

// The same for thread starts.
class ThreadStartFault {
 public:
  explicit ThreadStartFault(int64_t index = kEveryCall);
  explicit ThreadStartFault(FaultChooser& chooser);
  ThreadStartFault(const ThreadStartFault&) = delete;
  ThreadStartFault& operator=(const ThreadStartFault&) = delete;
  ~ThreadStartFault();
  bool struck() const;
};

// Blocks taken from the heap by MMemAlloc and not yet freed.
int64_t liveHeapBlocks();

// Runs `attempt` with its first allocation failing, then its second, and so on until a run meets no fault, and
// expects no run to leak. Returns the number of faults that struck.
int failEachAllocation(FunctionRef<void(const AllocationFault& fault)> attempt);

}  // namespace zelvorin::test
