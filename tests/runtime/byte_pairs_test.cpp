/*
 * Compares gatherPairs, run with wide vectors, with its plain twin on random bytes and positions
 * from a fixed seed.
 */
#include "runtime/byte_pairs.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "runtime/wide_vectors.h"

namespace zelvorin {
namespace {

TEST(GatherPairs, EqualsItsPlainTwinAlsoWherePositionsWrap) {
  std::mt19937 random(1);
  std::vector<uint8_t> window(kPairWindowBytes);
  // Positions are 16 bits wide, so beyond origin 65530 an offset of 6 would be stored as position
  // 0, below the origin itself.
  for (const int origin : {0, 250, 65530}) {
    for (int round = 0; round < 50; ++round) {
      for (uint8_t& byte : window) byte = static_cast<uint8_t>(random());
      std::array<uint16_t, kGroupPairs> positions;
      for (uint16_t& position : positions) position = static_cast<uint16_t>(origin + random() % (kMaxPairOffset + 1));
      PairGroup gathered;
      withWideVectors([&] { gathered = gatherPairs(window.data(), positions.data(), origin); });
      EXPECT_EQ(gathered, gatherPairsPlain(window.data(), positions.data(), origin));
    }
  }
}

}  // namespace
}  // namespace zelvorin
