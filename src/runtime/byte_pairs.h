// Two neighbouring pixels as one word, which is how the bilinear kernels fetch them.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "runtime/numeric.h"

#ifdef __aarch64__
#include <arm_neon.h>
#endif

namespace zelvorin::inline runtime {

static_assert(std::endian::native == std::endian::little);

using BytePair = uint16_t;

constexpr uint8_t firstOf(BytePair pair) { return static_cast<uint8_t>(pair); }
constexpr uint8_t secondOf(BytePair pair) { return static_cast<uint8_t>(pair >> 8); }

// A group of pairs that all lie within one short window of a row is fetched by a single byte shuffle.
constexpr int kGroupPairs = 8;
constexpr int kPairWindowBytes = 16;
constexpr int kMaxPairOffset = kPairWindowBytes - 2;
using PairGroup = std::array<BytePair, kGroupPairs>;

// The pairs at window + (positions[i] - origin). The differences are taken modulo 2^16 and are at most kMaxPairOffset.
inline PairGroup gatherPairsPlain(const uint8_t* window, const uint16_t* positions, uint16_t origin) {
  PairGroup pairs;
  for (int i = 0; i < kGroupPairs; ++i) {
    pairs[i] = loadUnaligned<BytePair>(window + static_cast<uint16_t>(positions[i] - origin));
  }
  return pairs;
}

// The same, but the whole window must be readable. On x86 it is fast only inside withWideVectors.
inline PairGroup gatherPairs(const uint8_t* window, const uint16_t* positions, uint16_t origin) {
#if defined(__aarch64__) || !defined(__clang__)
  using Words [[gnu::vector_size(kPairWindowBytes)]] = uint16_t;
  const Words indices = (loadUnaligned<Words>(positions) - origin) * 0x0101 + 0x0100;
#ifdef __aarch64__
  return std::bit_cast<PairGroup>(vqtbl1q_u8(vld1q_u8(window), std::bit_cast<uint8x16_t>(indices)));
#else
  using Bytes [[gnu::vector_size(kPairWindowBytes)]] = uint8_t;
  return std::bit_cast<PairGroup>(__builtin_shuffle(loadUnaligned<Bytes>(window), std::bit_cast<Bytes>(indices)));
#endif
#else
  return gatherPairsPlain(window, positions, origin);
#endif
}

}  // namespace zelvorin::inline runtime
