/*
 * Gives the tests images and one-channel 8-bit masks that own their memory on kHeap; the same seed
 * repeats the same samples.
 */
#pragma once

#include <gtest/gtest.h>

#include <random>

#include "facemask/core/image.h"
#include "facemask/core/matrix.h"

namespace zelvorin::facemask {

struct TestMaskImage : OwnedMaskImage {
  TestMaskImage() : OwnedMaskImage(kHeap) {}
  // Every sample is 0, or random when a seed is given.
  TestMaskImage(MaskFormat format, int width, int height, uint32_t seed = 0) : TestMaskImage() {
    EXPECT_EQ(allocMaskImage(kHeap, get(), format, width, height), MaskStatus::kOk);
    std::mt19937 random(seed);
    for (int index = 0; index < 3; ++index) {
      const Plane<uint8_t> bytes = get()->bytes(index);
      for (int y = 0; y < bytes.height; ++y) {
        // Narrowing keeps the low byte of each random number, and bytes beyond the width of a row
        // are not written.
        std::generate_n(bytes.row(y), bytes.width, [&] { return seed != 0 ? random() : 0; });
      }
    }
  }
};

inline OwnedMatrix filledMatrix(int width, int height, uint8_t value = 0) {
  OwnedMatrix matrix(kHeap, createMaskMatrix(kHeap, width, height, 8, 1));
  fillPlane(matrix->plane(), value);
  return matrix;
}

}  // namespace zelvorin::facemask
