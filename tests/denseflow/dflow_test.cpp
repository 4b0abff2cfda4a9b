/*
 * Drives the optical flow library through its C interface, mostly on scenes whose shift is known.
 * A handle is created for a method, may have numbered properties set, and then takes pairs of
 * images; DFlow_Process returns a status and hands back two float arrays, u and v. The tests
 * measure the error against the true shift, compare runs that ought to agree, and look at
 * refusals, log text, lent arrays, wild values, memory and threads. A handle keeps state from call
 * to call, so tests make a new one wherever earlier calls must not count.
 */
#include <array>
#include <atomic>
#include <functional>
#include <limits>
#include <thread>

#include "platform/memory_manager.h"
#include "qel/alloc.h"
#include "tests/denseflow/fixtures.h"

namespace zelvorin::denseflow {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr DFlowMethod kMethodsWithProperties[] = {kMethodDisFlowEx, kMethodDisDepthFlow};

// EXPECT does not leave the function, so the handle is returned even if the property was refused,
// and the test goes on with it.
OwnedDFlow makeDFlowWith(int method, int property, double value) {
  OwnedDFlow handle = makeDFlow(method);
  EXPECT_EQ(DFlow_SetProperty(handle.get(), property, value), kDFlowOk);
  return handle;
}

// Both pointers start out null, so no arrays are lent. They must both be set exactly when the
// status is kDFlowOk, which means that callers who look only at the status have the outputs
// checked too.
int statusOf(DFlowHandle* handle, const PlanarImage& first, const PlanarImage& second,
             const PlanarImage* mask = nullptr) {
  float *u = nullptr, *v = nullptr;
  const int status = DFlow_Process(handle, &first, &second, &u, &v, mask);
  EXPECT_EQ(u != nullptr && v != nullptr, status == kDFlowOk);
  return status;
}

struct ShiftCase {
  DFlowMethod method;
  double meanErrorLimit;
};

class KnownShift : public testing::TestWithParam<ShiftCase> {};

TEST_P(KnownShift, IsRecovered) {
  const DFlowMethod method = GetParam().method;
  // The depth method gets a purely horizontal shift, because the last check expects no vertical
  // flow from it at all.
  const Scene scene({320, 240}, {2.5f, method == kMethodDisDepthFlow ? 0 : -1.25f});
  const OwnedDFlow handle =
      method == kMethodHornSchunck ? makeDFlowWith(method, kPropertyAlpha, 1600) : makeDFlow(method);
  const FlowField flow = process(handle.get(), scene);
  const double error = errorOf(flow, scene.shift, 16).mean;
  RecordProperty("meanError", std::to_string(error));
  EXPECT_LT(error, GetParam().meanErrorLimit);
  if (method == kMethodDisDepthFlow) {
    // The vertical part has to equal that of a newly made field and not just come close to it.
    EXPECT_TRUE(test::planesMatch(flow.v.plane<float>(), FlowField(scene.size).v.plane<float>()));
  }
}

// The limits are in pixels, against a shift of 2.5 across. Test names must be unique and
// alphanumeric for gtest, so the suffix is built from the method's number.
INSTANTIATE_TEST_SUITE_P(DFlow, KnownShift,
                         testing::Values(ShiftCase{kMethodTvL2Ex, 0.06}, ShiftCase{kMethodHornSchunck, 0.08},
                                         ShiftCase{kMethodDeepFlow, 0.03}, ShiftCase{kMethodTvL2ExAgain, 0.06},
                                         ShiftCase{kMethodDisFlow, 0.06}, ShiftCase{kMethodDisFlowEx, 0.06},
                                         ShiftCase{kMethodDisDepthFlow, 0.15}, ShiftCase{kMethodDeepFlowEx, 0.2}),
                         [](const auto& named) { return "Method" + std::to_string(named.param.method); });

// Updating the first and last row's pixels side by side makes them diverge, which a mean error hides.
TEST(DFlow, EdgeRowsStayStable) {
  const Scene scene({640, 360}, {2.5f, -1.25f});
  // The braced list keeps both handles alive until the loop is over, so a reference to each is
  // enough.
  for (const OwnedDFlow& handle : {makeDFlow(kMethodTvL2Ex), makeDFlowWith(kMethodHornSchunck, kPropertyAlpha, 1600)}) {
    const double error = errorOf(process(handle.get(), scene), scene.shift, 0).max;
    RecordProperty("maxError", std::to_string(error));
    EXPECT_LT(error, 0.6);
  }
}

TEST(DFlow, PitchAndEarlierCallsDoNotChangeTheResult) {
  // The padded scene has the size and shift of the packed one and differs in its pitch. The other
  // scene differs in size and shift.
  const Scene packed({67, 53}, {1.5f, 0.5f}), padded(packed.size, packed.shift, 13), other({90, 70}, {-2, 1});
  for (int method = 0; method < kMethodCount; ++method) {
    const FlowField expected = process(makeDFlow(method).get(), packed);
    const OwnedDFlow handle = makeDFlow(method);
    // This leaves buffers of another size and another scene's flow in the handle. A method that
    // started from them would no longer match the result of the unused handle.
    process(handle.get(), other);
    EXPECT_TRUE(flowsMatch(process(handle.get(), padded), expected)) << "method " << method;
    EXPECT_TRUE(flowsMatch(process(handle.get(), packed), expected)) << "method " << method;
  }
}

TEST(DFlow, SmallAndThinImagesAreServedOrRefused) {
  // Each size is given as width, then height. Square patches refuse 11 x 8 but take 12 x 8, and
  // they take 9 x 131 although it is narrower still. Flat patches depend more on the width: 7 x 40
  // is refused and 8 x 5 served, while at height 4 a width of 11 is too little and 2600 is enough.
  const struct {
    Size size;
    bool served, servedBySquarePatches, servedByFlatPatches;
  } cases[] = {{{3, 50}, false, false, false}, {{50, 3}, false, false, false},  {{4, 4}, true, false, false},
               {{7, 40}, true, false, false},  {{11, 8}, true, false, true},    {{12, 8}, true, true, true},
               {{40, 5}, true, false, true},   {{4, 2600}, true, false, false}, {{2600, 4}, true, false, true},
               {{9, 131}, true, true, true},   {{11, 4}, true, false, false},   {{8, 5}, true, false, true}};
  for (const auto& [size, served, servedBySquarePatches, servedByFlatPatches] : cases) {
    const test::TestImage first = test::randomImage(size.width, size.height, 1);
    const test::TestImage second = test::randomImage(size.width, size.height, 2);
    for (int method = 0; method < kMethodCount; ++method) {
      const bool square = method == kMethodDisFlow || method == kMethodDisFlowEx;
      const bool expected = square                          ? servedBySquarePatches
                            : method == kMethodDisDepthFlow ? servedByFlatPatches
                                                            : served;
      EXPECT_EQ(statusOf(makeDFlow(method).get(), *first, *second) == kDFlowOk, expected)
          << size.width << " x " << size.height << ", method " << method;
    }
  }
}

TEST(DFlow, RefusesBadArguments) {
  DFlowHandle* untouched = nullptr;
  EXPECT_EQ(DFlow_Create(kHeap, nullptr, kMethodHornSchunck), kDFlowRefused);
  for (const int method : {-1, kMethodCount}) EXPECT_EQ(DFlow_Create(kHeap, &untouched, method), kDFlowRefused);
  // A failed creation must leave the caller's pointer as it was.
  EXPECT_EQ(untouched, nullptr);
  // Destroying nothing counts as success, whether the argument itself or the handle it points to
  // is null.
  EXPECT_EQ(DFlow_Destroy(nullptr), kDFlowOk);
  EXPECT_EQ(DFlow_Destroy(&untouched), kDFlowOk);

  const OwnedDFlow handle = makeDFlow(kMethodHornSchunck);
  EXPECT_EQ(DFlow_SetProperty(nullptr, kPropertyAlpha, 1), kDFlowRefused);
  // Ids 0 to 11 are accepted. The loop leaves them at 1 in this handle, so the calls to
  // DFlow_Process further down run with those settings.
  for (int property = -1; property <= 12; ++property) {
    EXPECT_EQ(DFlow_SetProperty(handle.get(), property, 1) == kDFlowOk, property >= 0 && property < 12);
  }

  const test::TestImage image = test::randomImage(20, 16, 1, ZQ_COLOR_FMT_NV21);
  float* flow = nullptr;
  // One variable can serve for both outputs because these calls must be refused before any flow is
  // handed out.
  EXPECT_EQ(DFlow_Process(nullptr, image.get(), image.get(), &flow, &flow, nullptr), kDFlowRefused);
  EXPECT_EQ(DFlow_Process(handle.get(), image.get(), nullptr, &flow, &flow, nullptr), kDFlowRefused);
  EXPECT_EQ(DFlow_Process(handle.get(), image.get(), image.get(), &flow, nullptr, nullptr), kDFlowRefused);
  EXPECT_EQ(statusOf(handle.get(), *image, *image, image.get()), kDFlowOk);

  // Each of these breaks one thing in a good 20 x 16 image, and the bad copy then takes the place
  // of the first image, the second and the mask in turn. A height of 15 is valid by itself and
  // fails only because the other images have 16 rows.
  void (*const spoilers[])(PlanarImage&) = {
      [](PlanarImage& bad) { bad.plane[0] = nullptr; }, [](PlanarImage& bad) { bad.format = ZQ_COLOR_FMT_BGR24; },
      [](PlanarImage& bad) { bad.height -= 1; }, [](PlanarImage& bad) { bad.width = 0; },
      [](PlanarImage& bad) { bad.pitch[0] = bad.width - 1; }};
  for (const auto spoil : spoilers) {
    PlanarImage bad = *image;
    spoil(bad);
    EXPECT_EQ(statusOf(handle.get(), bad, *image), kDFlowRefused);
    EXPECT_EQ(statusOf(handle.get(), *image, bad), kDFlowRefused);
    EXPECT_EQ(statusOf(handle.get(), *image, *image, &bad), kDFlowRefused);
  }
  PlanarImage huge = *image;  // its bytes fit a Mat, but its flow would not
  // 24000 * 24000 makes 576,000,000 bytes, but with four bytes to a float one flow component needs
  // 2,304,000,000, more than a 32-bit int can hold. The planes still point at 20 x 16 pixels, so
  // the refusal has to come before any pixel is read.
  huge.width = huge.height = huge.pitch[0] = 24000;
  EXPECT_EQ(statusOf(handle.get(), huge, huge), kDFlowRefused);
  // Members left out of the braces are zero, so this image has no planes either. It is refused as
  // a picture but accepted as a mask.
  const PlanarImage unknownFormat = {ZQ_COLOR_FMT_RGB24, 20, 16};
  EXPECT_EQ(statusOf(handle.get(), unknownFormat, *image), kDFlowRefused);
  EXPECT_EQ(statusOf(handle.get(), *image, *image, &unknownFormat), kDFlowOk);
}

// The host's log writes the priority as a letter: W for a warning (5), E for an error (6).
TEST(DFlow, LogsEachRefusalWithItsTextAndPriority) {
  const OwnedDFlow handle = makeDFlow(kMethodHornSchunck);
  const test::TestImage image = test::randomImage(20, 16, 1);
  // Any block whose first word is not 88 is no live handle.
  alignas(DFlowHandle*) std::array<uint64_t, 16> deadBlock{};
  // The block is all zeros, so its first word is not 88. It is real, aligned memory, which lets
  // the library read that word before it refuses.
  auto* dead = reinterpret_cast<DFlowHandle*>(deadBlock.data());
  DFlowHandle* none = nullptr;
  float* flow = nullptr;
  // The calls are wrapped in lambdas so that each one runs later, while stderr is being captured.
  // They capture by reference and need the variables above to stay alive.
  const std::pair<std::function<int()>, const char*> cases[] = {
      {[&] { return DFlow_Create(kHeap, nullptr, kMethodHornSchunck); }, "W/DFLOW: Null pointer of arguments\n"},
      {[&] { return DFlow_Create(kHeap, &none, 8); }, "E/DFLOW: Invalid method id: 8\n"},
      {[&] { return DFlow_Create(kHeap, &none, -1); }, "E/DFLOW: Invalid method id: -1\n"},
      {[&] { return DFlow_SetProperty(nullptr, kPropertyAlpha, 1); }, "W/DFLOW: Null pointer of arguments\n"},
      {[&] { return DFlow_SetProperty(handle.get(), 12, 1); }, "W/DFLOW: Invalid property id\n"},
      {[&] { return DFlow_SetProperty(handle.get(), -1, 1); }, "W/DFLOW: Invalid property id\n"},
      {[&] { return DFlow_Process(handle.get(), image.get(), nullptr, &flow, &flow, nullptr); },
       "W/DFLOW: Null pointer of arguments\n"},
      {[&] { return DFlow_Process(dead, image.get(), image.get(), &flow, &flow, nullptr); },
       "W/DFLOW: Invalid engine pointer\n"},
      {[&] { return DFlow_Destroy(&dead); }, "W/DFLOW: Invalid engine pointer\n"},
  };
  for (const auto& [call, logged] : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(), kDFlowRefused) << logged;
    // The whole output is compared, so an extra line fails the test just as a missing one does.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), logged);
  }
  EXPECT_EQ(none, nullptr);

  // Calls that succeed must log nothing, and that includes destroying nothing.
  testing::internal::CaptureStderr();
  EXPECT_EQ(DFlow_Destroy(nullptr), kDFlowOk);
  EXPECT_EQ(DFlow_Destroy(&none), kDFlowOk);
  EXPECT_EQ(DFlow_SetProperty(handle.get(), kPropertyCoarsestLevel, 3), kDFlowOk);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(DFlow, OnlyDisFlowTakesASecondImageOfAnotherSize) {
  const test::TestImage first = test::randomImage(40, 30, 1);
  // The first image stays at 40 x 30 while the second ranges from a single pixel to twice that
  // size. kMethodDisFlow refuses a pair of 4 x 4 images in the size test above, yet here it has to
  // take a second image of 1 x 1.
  for (const Size size : {Size{1, 1}, Size{23, 47}, Size{80, 60}}) {
    const test::TestImage second = test::randomImage(size.width, size.height, 2);
    for (int method = 0; method < kMethodCount; ++method) {
      EXPECT_EQ(statusOf(makeDFlow(method).get(), *first, *second) == kDFlowOk, method == kMethodDisFlow) << method;
    }
  }
}

TEST(DFlow, WritesIntoTheCallersArraysOnlyWhileTheyAreLent) {
  const Scene scene({48, 40}, {1, 0});
  for (const int property : {kPropertyUseCallerBuffers, kPropertyUseInitialFlow}) {
    // A value of 0.5 must switch the property on, so it may not be cut down to an integer first,
    // which would give 0.
    const OwnedDFlow handle = makeDFlowWith(kMethodDisFlowEx, property, 0.5);
    FlowField lent(scene.size);
    float *u = lent.u.ptr<float>(), *v = lent.v.ptr<float>();
    ASSERT_EQ(DFlow_Process(handle.get(), scene.first.get(), scene.second.get(), &u, &v, nullptr), kDFlowOk);
    // Getting the same addresses back, with the right flow behind them, shows that the result was
    // written in place.
    EXPECT_EQ(u, lent.u.ptr<float>());
    EXPECT_EQ(v, lent.v.ptr<float>());
    EXPECT_LT(errorOf(lent, scene.shift, 8).mean, 0.1);

    // The next call does not lend the arrays, so the 77s must survive it. A handle that remembered
    // the pointers of the call before would overwrite them.
    fill32f(lent.u, 77);
    fill32f(lent.v, 77);
    EXPECT_LT(errorOf(process(handle.get(), scene), scene.shift, 8).mean, 0.1);
    EXPECT_TRUE(flowsMatch(lent, FlowField(scene.size, {77, 77})));
  }
}

TEST(DFlow, TakesItsOwnPointersBack) {
  const Scene small({48, 40}, {1, 0}), large({64, 56}, {1, 0});
  for (const int method : kMethodsWithProperties) {
    const OwnedDFlow handle = makeDFlowWith(method, kPropertyUseInitialFlow, 1);
    float *u = nullptr, *v = nullptr;
    // The first call passes null pointers, and each later one passes back what the handle returned
    // before. Going from small to large is the hard step: the old arrays hold 48 * 40 = 1920
    // floats where 64 * 56 = 3584 are needed, so the handle must not take them for lent arrays of
    // the new size.
    for (const Scene* scene : {&small, &small, &large, &large, &small}) {
      ASSERT_EQ(DFlow_Process(handle.get(), scene->first.get(), scene->second.get(), &u, &v, nullptr), kDFlowOk);
      FlowField flow;
      // The arrays still belong to the handle, so the error is measured before the next call can
      // replace or overwrite them.
      flow.u = Mat(scene->size.height, scene->size.width, qel::k32F, u);
      flow.v = Mat(scene->size.height, scene->size.width, qel::k32F, v);
      EXPECT_LT(errorOf(flow, scene->shift, 8).mean, 0.15);
    }
  }
}

// What these yield is not defined. The sanitizers check that they are survived.
TEST(DFlow, SurvivesWildPropertiesAndFlows) {
  const Scene scene({21, 13}, {1, 0});
  // NaN fails every ordered comparison, 1e300 is too large for a float as well as an int, and 3e9
  // only for a 32-bit int. The value -40 fits both types but is negative.
  for (const double wild : {double{kNaN}, 1e300, -1e300, 3e9, -40.0}) {
    for (const int method : {kMethodTvL2Ex, kMethodHornSchunck, kMethodDeepFlow}) {
      process(makeDFlowWith(method, kPropertyAlpha, wild).get(), scene);
    }
    for (const int method : kMethodsWithProperties) {
      // The loop relies on the ids between these two being consecutive integers.
      for (int property = kPropertyInitialFlowU; property <= kPropertyMaxFlowV; ++property) {
        process(makeDFlowWith(method, property, wild).get(), scene);
      }
      const auto statusWith = [&](int property) {
        return statusOf(makeDFlowWith(method, property, wild).get(), *scene.first, *scene.second);
      };
      // 1e300 and 3e9 are refused as the finest level and accepted as the coarsest; -1e300 and -40
      // go the other way round. NaN is neither above nor below zero, so both calls are expected to
      // succeed with it.
      EXPECT_EQ(statusWith(kPropertyFinestLevel), wild > 0 ? kDFlowRefused : kDFlowOk);
      EXPECT_EQ(statusWith(kPropertyCoarsestLevel), wild < 0 ? kDFlowRefused : kDFlowOk);

      for (const int property : {kPropertyUseCallerBuffers, kPropertyUseInitialFlow}) {
        // The lent arrays start out full of the wild value, so with kPropertyUseInitialFlow the
        // method sets out from it. Only the status is checked afterwards.
        FlowField lent(scene.size, {static_cast<float>(wild), static_cast<float>(wild)});
        float *u = lent.u.ptr<float>(), *v = lent.v.ptr<float>();
        const OwnedDFlow handle = makeDFlowWith(method, property, 1);
        EXPECT_EQ(DFlow_Process(handle.get(), scene.first.get(), scene.second.get(), &u, &v, nullptr), kDFlowOk);
      }
    }
  }
}

TEST(DFlow, AllocatesFromTheCallersMemoryManager) {
  // The manager works inside this block, so the block is declared first and outlives it.
  std::vector<uint8_t> block(1 << 20);
  void* manager = MMemMgrCreate(block.data(), block.size());
  const Scene scene({32, 24}, {1, 0});
  DFlowHandle* handle = nullptr;
  float *u = nullptr, *v = nullptr;
  ASSERT_EQ(DFlow_Create(manager, &handle, kMethodHornSchunck), kDFlowOk);
  EXPECT_EQ(DFlow_Process(handle, scene.first.get(), scene.second.get(), &u, &v, nullptr), kDFlowOk);
  // The subtraction is unsigned, so one comparison covers both ends: an address below the block
  // wraps round to a huge number and fails too.
  EXPECT_LT(reinterpret_cast<uintptr_t>(u) - reinterpret_cast<uintptr_t>(block.data()), block.size());
  EXPECT_EQ(DFlow_Destroy(&handle), kDFlowOk);
  // The allocator is set apart from any handle, so destroying the handle is not relied on to reset
  // it. This has to come before the manager goes, or later allocations could still be sent to it.
  qel::setAllocator(nullptr, nullptr, nullptr);
  MMemMgrDestroy(manager);
}

// Every DFlow_Destroy releases the pool that the other thread's loops run on.
TEST(DFlow, DestroyingOneHandleDoesNotDisturbAnother) {
  const Scene scene({160, 120}, {1, 1});
  const OwnedDFlow handle = makeDFlow(kMethodHornSchunck);
  // Computed before the second thread starts, so this is the undisturbed result.
  const FlowField expected = process(handle.get(), scene);
  std::atomic<bool> done = false;
  std::thread destroyer([&] {
    while (!done) {
      // The returned handle is a temporary and is destroyed at the end of this statement, so each
      // turn of the loop creates one and destroys it.
      makeDFlow(kMethodHornSchunck);
      std::this_thread::yield();
    }
  });
  // EXPECT lets the test run on to join() after a mismatch. An ASSERT would return with the thread
  // still joinable, and the destructor of std::thread would then terminate the program.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(flowsMatch(process(handle.get(), scene), expected));
  // The flag must be set before join(), since the other thread's loop ends on nothing else.
  done = true;
  destroyer.join();
}

}  // namespace
}  // namespace zelvorin::denseflow
