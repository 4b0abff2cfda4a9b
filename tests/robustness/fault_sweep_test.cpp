// Fails each allocation and each thread start in turn, from MVN_ZLVRN_Init to the end of a frame.
#include <execinfo.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "runtime/thread_cache.h"
#include "sim/rig/quality.h"
#include "tests/robustness/workload.h"
#include "tests/support/faults.h"
#include "tests/support/images.h"

namespace zelvorin::test {

constinit static std::atomic<bool> keptThreadsAreBusy = false;

// The program is linked so that ThreadCache::take passes through here.
KeptThread* realTakeKeptThread(ThreadCache* cache) __asm__("__real_" TAKE_KEPT_THREAD);
KeptThread* wrapTakeKeptThread(ThreadCache* cache) __asm__("__wrap_" TAKE_KEPT_THREAD);

KeptThread* wrapTakeKeptThread(ThreadCache* cache) { return keptThreadsAreBusy ? nullptr : realTakeKeptThread(cache); }

namespace {

struct Plan {
  // Of the call sites, so that the shares can run side by side.
  int share = 0;
  int shareCount = 1;
  // Whether every later call of the round fails too.
  bool lasting = false;
};

// Fails, once a round, the first call that comes by a stack that it has not failed before. Counting calls would not
// do: their order changes with the threads' timing, and loops repeat the same few many times over.
class EachCallSite final : public FaultChooser {
 public:
  explicit EachCallSite(Plan plan) : plan_(plan) {}

  void startRound() { spent_ = false; }
  int count() const { return static_cast<int>(failed_.size()); }

  bool fails() override {
    if (spent_) return plan_.lasting;
    std::vector<void*> stack(kMaxDepth);
    stack.resize(backtrace(stack.data(), kMaxDepth));
    const std::lock_guard lock(mutex_);
    if (spent_) return plan_.lasting;
    return spent_ = isInShare(stack) && failed_.insert(stack).second;
  }

 private:
  static constexpr int kMaxDepth = 64;

  // Only the offset within a page is the same in every process.
  bool isInShare(const std::vector<void*>& stack) const {
    constexpr uintptr_t kPageBytes = 4096;
    uint32_t hash = 0;
    for (void* address : stack) hash = (hash + reinterpret_cast<uintptr_t>(address) % kPageBytes) * 2654435761U;
    return static_cast<int>((hash >> 16) % plan_.shareCount) == plan_.share;
  }

  Plan plan_;
  std::mutex mutex_;
  std::set<std::vector<void*>> failed_;
  std::atomic<bool> spent_ = false;
};

struct Road {
  const char* name;
  sim::Phone phone;
  sim::Shot shot;
};

std::vector<Road> everyRoad() {
  const sim::Phone phone = softPhone();
  const sim::Phone longPhone = softPhone(4);
  std::vector<Road> roads;
  roads.push_back({"faces and depth", phone, portraitShot(phone)});
  roads.push_back({"a flat scene", phone, wallShot(phone)});
  roads.push_back({"a high ratio", longPhone, portraitShot(longPhone, 3.2)});
  roads.push_back({"a digital zoom", phone, wallShot(phone, 1.1)});
  roads.back().shot.rects[0] = sim::viewOfZoom(phone.cameras[ZLVRN_CAMERA_WIDE], 1.3);
  return roads;
}

// What a frame that a fault made fall back gives as the reason: a failed allocation reads as such at whatever step it
// struck. A thread that cannot start has no outcome of its own; the step that gave up for want of it names the frame's.
template <typename Fault>
constexpr std::optional<int32_t> kFallbackOutcome = std::nullopt;
template <>
constexpr std::optional<int32_t> kFallbackOutcome<AllocationFault> = ZLVRN_FRAME_OUT_OF_MEMORY;

// A frame that met a fault is the wide image, or the good frame less something it can do without: its sharpening, the
// polish of its disparities, or the special treatment of faces. Its outcome names a failure exactly when it fell back
// to the wide image, and that failure is `fallbackOutcome` when one is given.
void expectSound(const sim::Frame& out, const sim::Frame& wide, const sim::Frame& good, int32_t outcome,
                 std::optional<int32_t> fallbackOutcome) {
  const bool fellBack = sameBytes(out, wide) && !sameBytes(good, wide);
  EXPECT_EQ(fellBack, outcome != ZLVRN_FRAME_FUSED && outcome != ZLVRN_FRAME_ONE_CAMERA) << "outcome " << outcome;
  if (fellBack && fallbackOutcome) {
    EXPECT_EQ(outcome, *fallbackOutcome);
  }
  if (sameBytes(out, wide) || sameBytes(out, good)) return;
  EXPECT_TRUE(planesMatch(out.chroma(), good.chroma()));
  EXPECT_LT(sim::meanSquaredError(out.luma(), good.luma()), sim::meanSquaredError(wide.luma(), good.luma()));
}

// Returns false when no call site was left to fail.
template <typename Fault>
bool surviveNextFault(EachCallSite& sites, const Road& road, const sim::Frame& good) {
  sites.startRound();
  std::optional<Fault> fault(std::in_place, sites);
  sim::CameraSession session(road.phone);
  if (session.status() != ZLVRN_OK) {
    EXPECT_EQ(session.handle(), nullptr);
    return fault->struck();
  }
  const sim::Frame out = outputOf(session, road.shot);
  expectSound(out, road.shot.wider(), good, session.metaData().outcome, kFallbackOutcome<Fault>);
  if (!fault->struck()) return false;

  fault.reset();
  EXPECT_TRUE(sameBytes(outputOf(session, road.shot), good)) << "the next frame";
  return true;
}

// Hundreds of handles come and go, and fresh pages for each would take most of the time.
void keepFreedPages() {
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, INT32_MAX);
}

// Returns the number of call sites.
template <typename Fault>
int sweep(Plan plan) {
  keepFreedPages();
  EachCallSite sites(plan);
  for (const Road& road : everyRoad()) {
    SCOPED_TRACE(road.name);
    const sim::Frame good = outputOf(road.phone, road.shot);
    EXPECT_FALSE(sameBytes(good, road.shot.wider()));
    const Holdings before = currentHoldings();
    while (!testing::Test::HasFailure() && surviveNextFault<Fault>(sites, road, good)) {
      EXPECT_EQ(currentHoldings(), before);
    }
  }
  testing::Test::RecordProperty("callSites", sites.count());
  return sites.count();
}

constexpr int kShares = 8;

class AllocationSweep : public testing::TestWithParam<int> {};

TEST_P(AllocationSweep, LeaksNothingAndTheNextFrameFuses) {
  EXPECT_GT(sweep<AllocationFault>({GetParam(), kShares}), 20);
}

INSTANTIATE_TEST_SUITE_P(, AllocationSweep, testing::Range(0, kShares));

// With all the kept threads busy, each stage has to start its own.
TEST(ThreadStartSweep, OneAtATime) {
  keptThreadsAreBusy = true;
  EXPECT_GT(sweep<ThreadStartFault>({}), 30);
  keptThreadsAreBusy = false;
}

// Leaves the engine with fewer threads than it wants, from none upward.
TEST(ThreadStartSweep, FromEachOnward) { EXPECT_GT(sweep<ThreadStartFault>({.lasting = true}), 3); }

}  // namespace
}  // namespace zelvorin::test
