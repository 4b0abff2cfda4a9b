// Blurs of an 8-bit plane into another of the same size. The binomial kernels mirror the border without repeating the
// edge sample, and round once.
#pragma once

#include <cstdint>

#include "runtime/memory.h"
#include "runtime/plane.h"

namespace zelvorin::enhance {

// `sums` holds the width plus 4 entries.
void binomialBlur3x3Rows(Plane<const uint8_t> source, Plane<uint8_t> out, uint32_t* sums, RowRange rows);
void binomialBlur5x5Rows(Plane<const uint8_t> source, Plane<uint8_t> out, uint32_t* sums, RowRange rows);

// On the calling thread. kBadArgument for a null plane or a side below 3, or kOutOfMemory.
Status binomialBlur3x3(MemHandle mem, Plane<const uint8_t> source, Plane<uint8_t> out);
Status binomialBlur5x5(MemHandle mem, Plane<const uint8_t> source, Plane<uint8_t> out);

constexpr int kBlurLevel5x5 = 2;

// Levels below 2 are the 3 x 3 blur and 2 is the 5 x 5 one. Higher levels are three box means of radius level / 3.
Status binomialBlurThreaded(MemHandle mem, Plane<const uint8_t> source, Plane<uint8_t> out, int level);

}  // namespace zelvorin::enhance
