/*
 * Two threads allocate and free at random from one manager over a fixed block, and afterwards the
 * test probes how much it can still give. Each thread fills its blocks with its own number. A
 * block handed to both would show foreign bytes when it is released.
 */
#include "platform/memory_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Allocates and frees at random, checking that no block is handed out twice.
void churn(void* manager, uint8_t owner) {
  std::mt19937 random(owner);
  std::vector<std::pair<uint8_t*, size_t>> held(16);
  const auto release = [&](std::pair<uint8_t*, size_t>& slot) {
    EXPECT_EQ(std::count(slot.first, slot.first + slot.second, owner), static_cast<ptrdiff_t>(slot.second));
    // Slots begin as null with size 0, so the first release of each passes a null pointer.
    MMemFree(manager, std::exchange(slot, {}).first);
  };
  for (int round = 0; round < 2000; ++round) {
    auto& slot = held[random() % held.size()];
    release(slot);
    slot.second = random() % 700;
    slot.first = static_cast<uint8_t*>(MMemAlloc(manager, slot.second));
    ASSERT_NE(slot.first, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(slot.first) % 16, 0U);
    MMemSet(slot.first, owner, slot.second);
  }
  std::for_each(held.begin(), held.end(), release);
}

TEST(MemoryManager, ThreadsShareABlockAndFreedSpaceMergesAgain) {
  constexpr size_t kSize = 100'000;
  std::vector<uint8_t> block(kSize + 1);
  // Starting one byte into the vector makes the manager align its blocks itself.
  void* manager = MMemMgrCreate(block.data() + 1, kSize);
  ASSERT_NE(manager, nullptr);
  std::thread first(churn, manager, 1), second(churn, manager, 2);
  first.join();
  second.join();

  EXPECT_EQ(MMemAlloc(manager, kSize), nullptr);
  EXPECT_EQ(MMemAlloc(manager, SIZE_MAX), nullptr);
  // This fits only once the freed pieces have merged. The remaining 200 bytes also hold the
  // manager's own data, so the next request for 200 fails.
  auto* nearlyAll = static_cast<uint8_t*>(MMemAlloc(manager, kSize - 200));
  EXPECT_TRUE(nearlyAll > block.data() && nearlyAll + kSize - 200 <= block.data() + block.size());
  EXPECT_EQ(MMemAlloc(manager, 200), nullptr);
  MMemMgrDestroy(manager);
  EXPECT_EQ(MMemMgrCreate(block.data(), 8), nullptr);
}

}  // namespace
