// Handles side by side, a long run, and the library's own coming and going.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <random>
#include <thread>

#include "tests/robustness/workload.h"

namespace zelvorin::test {
namespace {

using sim::Pair;

// Runs handles side by side, one handle through 1100 frames, and a loaded library through four
// rounds, checking both the output bytes and what the process still holds. Reference frames are
// made first, and the snapshot of the holdings follows, so that whatever a first use leaves behind
// is already counted. Handles must be gone before the closing comparison with that snapshot.
TEST(Handles, FuseAtOnceWhileAnotherComesAndGoes) {
  constexpr int kFrames = 3;
  const sim::Phone phone = softPhone();
  const sim::Shot shots[] = {portraitShot(phone), portraitShot(phone, 1.8, Pair::kUltraWideAndWide)};
  const sim::Frame alone[] = {outputOf(phone, shots[0]), outputOf(phone, shots[1])};
  // Had a reference fallen back to the wide image, the threads could match it without fusing
  // anything.
  for (int i = 0; i < 2; ++i) ASSERT_FALSE(sameBytes(alone[i], shots[i].wider()));
  const Holdings before = currentHoldings();

  // Starts at the full count, so the loop below cannot see zero before the threads have begun.
  std::atomic<int> fusing = 2;
  const auto fuse = [&](int i) {
    sim::CameraSession session(phone);
    for (int frame = 0; frame < kFrames; ++frame) EXPECT_TRUE(sameBytes(outputOf(session, shots[i]), alone[i]));
    --fusing;
  };
  std::thread first(fuse, 0);
  std::thread second(fuse, 1);
  // Each MVN_ZLVRN_Uninit releases what the toolkit shares among all handles.
  while (fusing > 0) {
    // The session is a temporary that ends with this statement, so a handle is set up and released
    // while the others may be in the middle of a frame.
    EXPECT_EQ(sim::CameraSession(phone).status(), ZLVRN_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // A thread lowers the counter before its session is destroyed, so only the joins make sure that
  // both handles are gone when the holdings are compared.
  first.join();
  second.join();
  EXPECT_EQ(currentHoldings(), before);
}

// The second number in statm is the resident page count; reading twice into the same variable
// drops the first, which is the total size.
int64_t residentBytes() {
  int64_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages >> pages;
  return pages * sysconf(_SC_PAGESIZE);
}

// Fused frames of both pairs, digital zooms of either camera, and frames that fail early and late.
std::vector<sim::Shot> mixedShots(const sim::Phone& phone) {
  std::vector<sim::Shot> shots;
  for (const Pair pair : {Pair::kUltraWideAndWide, Pair::kWideAndTele}) {
    for (const double zoom : {1.2, 1.5, 2.5}) shots.push_back(wallShot(phone, zoom, pair));
    shots.push_back(portraitShot(phone, 1.8, pair));
  }
  shots.push_back(wallShot(phone));
  shots.back().param.cropRect[ZLVRN_CAMERA_WIDE] = {};
  shots.push_back(portraitShot(phone));
  fillPlane(shots.back().narrower().luma(), 0);
  return shots;
}

TEST(LongRun, HoldsNoMoreAfterAThousandMixedFramesAndGivesTheSameBytes) {
  constexpr int kWarmUpFrames = 100;
  constexpr int kFrames = 1000;
  // Timing decides how many jobs have ever run at once, and so how many threads and pages the engine keeps.
  constexpr int kMostKeptThreads = 24;

  const sim::Phone phone = softPhone();
  const std::vector<sim::Shot> shots = mixedShots(phone);
  std::vector<sim::Frame> expected;
  // Made apart from the long session, so anything that session carries from one frame into the
  // next shows up as a mismatch.
  for (const sim::Shot& shot : shots) expected.push_back(outputOf(phone, shot));

  const Holdings before = currentHoldings();
  std::optional<sim::CameraSession> session(std::in_place, phone);
  std::mt19937 random(1);
  const auto run = [&](int frames) {
    for (int frame = 0; frame < frames; ++frame) {
      const size_t i = random() % shots.size();
      // A failed ASSERT leaves only this lambda, not the test.
      ASSERT_TRUE(sameBytes(outputOf(*session, shots[i]), expected[i])) << "shot " << i << " as frame " << frame;
    }
  };
  run(kWarmUpFrames);
  const Holdings warm = currentHoldings();
  const int64_t warmBytes = residentBytes();
  run(kFrames);
  const Holdings late = currentHoldings();
  const int64_t growth = residentBytes() - warmBytes;
  EXPECT_EQ(late.heapBlocks, warm.heapBlocks);
  EXPECT_EQ(late.descriptors, warm.descriptors);
  EXPECT_LE(late.threads, warm.threads + kMostKeptThreads);
#ifndef __SANITIZE_ADDRESS__  // which holds freed blocks back, and looks for leaks itself
  // 8 MiB over 1000 frames is passed by a steady growth of about 8.4 kB a frame.
  constexpr int64_t kResidentSlackBytes = 8 << 20;
  EXPECT_LT(growth, kResidentSlackBytes);
#endif
  RecordProperty("held", testing::PrintToString(warm) + ", then " + testing::PrintToString(late));
  RecordProperty("residentGrowthBytes", std::to_string(growth));

  session.reset();
  EXPECT_EQ(currentHoldings(), before);
}

// Takes the type from the header's declaration and the address from the loaded library, so the
// call does not go to the program's own copy.
#define ENTRY_POINT(library, name) reinterpret_cast<decltype(&name)>(dlsym(library, #name))

// Goes through a handle's whole life, so no handle is left when the caller closes the library. The
// frame returned is the test's own memory and outlives the library.
sim::Frame fuseWith(void* library, const sim::FactoryData& data, const sim::Shot& shot) {
  const InitParam init = data.initParam();
  ZoomFusionHandle* handle = nullptr;
  EXPECT_EQ(ENTRY_POINT(library, MVN_ZLVRN_Init)(&handle, &init), ZLVRN_OK);
  ENTRY_POINT(library, MVN_ZLVRN_SetImageSize)(handle, data.sizes.data(), ZLVRN_ZOOM_MODE_PER_CAMERA);

  sim::Frame out = sim::outputFor(shot);
  ::PlanarImage images[] = {sim::recordOf(shot.wider()), sim::recordOf(shot.narrower()), sim::recordOf(out)};
  ::PlanarImage* const in[] = {nullptr, &images[0], &images[1]};
  FrameParam param = shot.param;
  param.camera[ZLVRN_CAMERA_WIDE].faces = shot.faces.data();
  param.camera[ZLVRN_CAMERA_WIDE].faceCount = static_cast<int32_t>(shot.faces.size());
  EXPECT_EQ(ENTRY_POINT(library, MVN_ZLVRN_Process)(handle, in, shot.rects.data(), &param, &images[2]), ZLVRN_OK);
  ENTRY_POINT(library, MVN_ZLVRN_Uninit)(&handle);
  return out;
}

// A unique symbol, or a thread-local with a destructor, would be enough to keep it loaded.
TEST(SharedLibrary, UnloadsAfterUseAndLeavesNoThread) {
  const sim::Phone phone = softPhone();
  const sim::Shot shot = portraitShot(phone);
  const sim::Frame expected = outputOf(phone, shot);
  const Holdings before = currentHoldings();
  for (int round = 0; round < 4; ++round) {
    void* library = dlopen(SHARED_LIBRARY, RTLD_NOW);
    ASSERT_NE(library, nullptr) << dlerror();
    EXPECT_TRUE(sameBytes(fuseWith(library, sim::FactoryData(phone), shot), expected));
    ASSERT_EQ(dlclose(library), 0);
    // RTLD_NOLOAD loads nothing and gives null unless the library is still present.
    ASSERT_EQ(dlopen(SHARED_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr) << "it is still loaded";
    EXPECT_EQ(currentHoldings(), before);
  }
}

}  // namespace
}  // namespace zelvorin::test
