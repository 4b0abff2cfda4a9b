/*
 * Halves 8-bit planes with a periodic six-tap low-pass, and doubles them with the same taps, in
 * 32-bit integers. Both work on one output row and one channel at a time: a vertical pass fills a
 * guarded row in the caller's scratch, then a horizontal pass reads it and shifts out the scale of
 * both passes at once. Sizes are checked before the first write.
 */
#include "enhance/detail/db3_fixed_point.h"

#include <array>

#include "enhance/detail/db3.h"
#include "runtime/numeric.h"

namespace zelvorin::enhance {
namespace {

// The low-pass at offsets -2 to 3. The third tap is 331 rather than 333 so that they sum to exactly 1024.
constexpr std::array<int32_t, 6> kTapsQ10 = {241, 584, 331, -97, -61, 26};
constexpr int kPair = 2;

Status halve(Plane<const uint8_t> source, Plane<uint8_t> out, ptrdiff_t channels, std::span<int32_t> scratch) {
  const auto width = static_cast<int>(source.width / channels);
  if (std::ssize(scratch) < channels * (int64_t{width} + 2 * kDb3Guard)) return Status::kOutOfMemory;
  if (out.height < 1) return Status::kOk;
  // An odd width rounds up: 7 pixels allow 4 outputs, the last of which reads sums[4] to sums[9],
  // the final guard entry.
  if (source.height < 1 || width < kDb3Guard || out.width / channels > (width + 1) / 2) return Status::kBadArgument;

  int32_t* sums = scratch.data() + kDb3Guard;
  for (int y = 0; y < out.height; ++y) {
    for (int channel = 0; channel < channels; ++channel) {
      std::fill_n(sums, width, 0);
      for (int k = 0; k < 6; ++k) {
        // Adding twice the height keeps the dividend from going negative, since the row index is
        // at least -2 and the height at least 1.
        const uint8_t* row = source.row((2 * y - 2 + k + 2 * source.height) % source.height) + channel;
        for (int x = 0; x < width; ++x) sums[x] += kTapsQ10[k] * row[x * channels];
      }
      extendRowPeriodic3(sums, width);
      for (int x = 0; x < out.width / channels; ++x) {
        int32_t sum = 0;
        for (int k = 0; k < 6; ++k) sum += kTapsQ10[k] * sums[2 * x - 2 + k];
        // Each pass scales by 1024, so a flat 200 returns as exactly 200. The negative taps can
        // overshoot, hence the clamp; the sum stays below 2^29 in magnitude.
        out.row(y)[x * channels + channel] = clampToByte(sum >> 20);
      }
    }
  }
  return Status::kOk;
}

// An even or odd position of the doubled axis, from the three nearest samples. Each phase has a gain of about 512.
int32_t interpolate(int position, int32_t before, int32_t centre, int32_t after) {
  // Even positions use taps 4, 2 and 0, which sum to 511, and odd ones taps 5, 3 and 1, which sum
  // to 513.
  const int odd = position % 2;
  return kTapsQ10[4 + odd] * before + kTapsQ10[2 + odd] * centre + kTapsQ10[odd] * after;
}

}  // namespace

int64_t db3FixedPointScratchSize(int32_t width) {
  const int64_t guarded = int64_t{width} + 2 * kDb3Guard;
  // In bytes: width 100 gives 2 * 8 * 106 = 1696, twice what halve() asks for with pairs.
  return 2 * std::max({8 * guarded, 4 * guarded, 8 * (int64_t{width >> 1} + 2 * kDb3Guard)});
}

Status db3FixedPoint(Plane<const uint8_t> source, Plane<uint8_t> out, std::span<int32_t> scratch) {
  return halve(source, out, 1, scratch);
}

Status db3FixedPointImage(const PlanarImage& source, const PlanarImage& out, std::span<int32_t> scratch) {
  return db3FixedPoint(source.luma(), out.luma(), scratch);
}

Status db3FixedPointInterleaved(Plane<const uint8_t> source, Plane<uint8_t> out, std::span<int32_t> scratch) {
  return halve(source, out, kPair, scratch);
}

Status db3UpsampleFixedPoint(Plane<uint8_t> out, Plane<const uint8_t> source, uint8_t neutral,
                             std::span<int32_t> scratch) {
  const int outPairs = out.width / kPair;
  if (std::cmp_less(scratch.size_bytes(), source.width + db3FixedPointScratchSize(outPairs))) {
    return Status::kOutOfMemory;
  }
  if (out.empty() || out.width % (2 * kPair) != 0 || out.height % 2 != 0) return Status::kBadArgument;

  // Working on the differences from the neutral value makes a neutral source come out exactly.
  const int halfWidth = outPairs / 2;
  const int halfHeight = out.height / 2;
  const auto sample = [&](int x, int y) {
    // Rows wrap at half the output's height, not at the source's, and only then is the source's
    // extent tested.
    y = (y + halfHeight) % halfHeight;
    return source.bounds().contains(x, y) ? source.at(x, y) - neutral : 0;
  };
  int32_t* sums = scratch.data() + 1;
  for (int y = 0; y < out.height; ++y) {
    for (int channel = 0; channel < kPair; ++channel) {
      for (int j = 0; j < halfWidth; ++j) {
        const int x = kPair * j + channel;
        sums[j] = interpolate(y, sample(x, y / 2 - 1), sample(x, y / 2), sample(x, y / 2 + 1));
      }
      sums[-1] = sums[halfWidth - 1];
      sums[halfWidth] = sums[0];
      for (int x = 0; x < outPairs; ++x) {
        const int32_t* nearest = sums + x / 2;
        // Two passes of about 512 make 2^18. The neutral value is added after the shift, so a
        // difference of 0 returns it unchanged.
        out.at(kPair * x + channel, y) =
            clampToByte(neutral + (interpolate(x, nearest[-1], nearest[0], nearest[1]) >> 18));
      }
    }
  }
  return Status::kOk;
}

}  // namespace zelvorin::enhance
