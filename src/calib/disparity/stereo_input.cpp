/*
 * Turns an image of a supported format into a smaller packed one with three bytes a pixel.
 * Three-byte images are shrunk directly, gray ones are shrunk and then tripled, and 4:2:0 ones are
 * converted at full size before they are shrunk. All paths share one downscaler, which picks a
 * four-sample kernel for factors 2 to 4 and a sparser grid of samples for larger ones. Scratch
 * memory is obtained before the destination is touched, so a failed allocation leaves that
 * unchanged.
 */
#include "calib/disparity/stereo_input.h"

#include <algorithm>
#include <array>
#include <type_traits>

#include "runtime/numeric.h"
#include "runtime/wide_vectors.h"

namespace zelvorin::calib {
namespace {

constexpr int kColorChannels = 3;
constexpr int kReciprocalBits = 12;

struct Tap {
  int x;
  int y;
};

// The taps are pixel offsets inside a block of kFactor x kFactor pixels. The source must cover
// kFactor times the rows and columns of `dst`, which nothing here checks.
template <int kFactor, std::array<Tap, 4> kTaps>
void averageFourTaps(Plane<const uint8_t> src, Plane<uint8_t> dst, int channelCount) {
  // `channels` is either a compile-time constant or a plain int. The constant lets the compiler
  // fix the strides and the length of the inner loop for one and three channels.
  const auto shrink = [&](auto channels) {
    const int width = dst.width / channels;
    for (int y = 0; y < dst.height; ++y) {
      const auto firstSample = [&](Tap tap) { return src.row(y * kFactor + tap.y) + tap.x * channels; };
      const uint8_t* a = firstSample(kTaps[0]);
      const uint8_t* b = firstSample(kTaps[1]);
      const uint8_t* c = firstSample(kTaps[2]);
      const uint8_t* d = firstSample(kTaps[3]);
      uint8_t* __restrict out = dst.row(y);
      for (int x = 0; x < width; ++x) {
        for (int channel = 0; channel < channels; ++channel) {
          const int at = x * kFactor * channels + channel;
          // Four bytes add up to at most 1020, and the shift truncates: 255 + 255 + 255 + 254 =
          // 1019 gives 254.
          out[x * channels + channel] = static_cast<uint8_t>((a[at] + b[at] + c[at] + d[at]) >> 2);
        }
      }
    }
  };
  switch (channelCount) {
    case 1: return withWideVectors([&] { shrink(std::integral_constant<int, 1>{}); });
    case kColorChannels: return shrink(std::integral_constant<int, kColorChannels>{});
    default: return shrink(channelCount);
  }
}

// Samples three to five rows and columns of each block. The truncated reciprocal makes most factors read a little low.
void averageSparseTaps(Plane<const uint8_t> src, Plane<uint8_t> dst, int factor, int channels) {
  // The factor must be at least 3, or the step would be 0. Factor 5 has step 1 and 5 taps a side,
  // factor 7 has step 2 and 4 taps, and factor 12 has step 4 and 3 taps.
  const int step = factor / 3;
  const int tapsPerSide = divideRoundingUp(factor, step);
  // The divisor has to match the number of samples that the loops below take. For factor 6 it is 9
  // and the reciprocal 4096 / 9 = 455, so a block of 255s gives 2295 * 455 >> 12 = 254.
  const int reciprocal = (1 << kReciprocalBits) / (tapsPerSide * tapsPerSide);
  for (int y = 0; y < dst.height; ++y) {
    for (int x = 0; x < dst.width / channels; ++x) {
      for (int channel = 0; channel < channels; ++channel) {
        const uint8_t* block = src.row(y * factor) + x * factor * channels + channel;
        int sum = 0;
        for (int row = 0; row < factor; row += step) {
          for (int column = 0; column < factor; column += step) sum += block[row * src.stride + column * channels];
        }
        dst.row(y)[x * channels + channel] = static_cast<uint8_t>((sum * reciprocal) >> kReciprocalBits);
      }
    }
  }
}

// The pitch comes from the image's own width, so the caller must have set that already.
void describeAsPackedColor(PlanarImage& image, uint32_t format) {
  image.format = format;
  image.pitch[0] = image.width * kColorChannels;
}

Status prepareGray(MemHandle mem, const PlanarImage& src, PlanarImage& dst, int factor) {
  Buffer<uint8_t> small(mem);
  RETURN_IF_FAILED(small.allocate(int64_t{dst.width} * dst.height));
  downscaleByFactor(src.plane[0], small.data(), src.width, src.height, factor, 1);
  describeAsPackedColor(dst, ZQ_COLOR_FMT_RGB24);
  uint8_t* out = dst.plane[0];
  // Each value fills three equal bytes, so the channel order of the stated format makes no
  // difference. `fill_n` returns the end of what it wrote, which is where the next pixel starts.
  for (const uint8_t value : small) out = std::fill_n(out, kColorChannels, value);
  return Status::kOk;
}

Status prepareYuv420(MemHandle mem, const PlanarImage& src, PlanarImage& dst, int factor) {
  Buffer<uint8_t> color(mem);
  RETURN_IF_FAILED(color.allocate(int64_t{src.width} * src.height * kColorChannels));
  yuv420ToRgb(src.plane[0], color.data(), src.width, src.height);
  // The conversion writes B, G, R, whichever of the two 4:2:0 formats came in.
  describeAsPackedColor(dst, ZQ_COLOR_FMT_BGR24);
  downscaleByFactor(color.data(), dst.plane[0], src.width, src.height, factor, kColorChannels);
  return Status::kOk;
}

}  // namespace

void boxDown2(Plane<const uint8_t> src, Plane<uint8_t> dst, int channels) {
  averageFourTaps<2, std::array<Tap, 4>{{{0, 0}, {1, 0}, {0, 1}, {1, 1}}}>(src, dst, channels);
}

// Takes the corners of each block; its middle row and column are never read.
void boxDown3(Plane<const uint8_t> src, Plane<uint8_t> dst, int channels) {
  averageFourTaps<3, std::array<Tap, 4>{{{0, 0}, {2, 0}, {0, 2}, {2, 2}}}>(src, dst, channels);
}

// The taps are staggered over the two middle rows, and their mean position (1.5, 1.5) is the
// centre of the block.
void boxDown4(Plane<const uint8_t> src, Plane<uint8_t> dst, int channels) {
  averageFourTaps<4, std::array<Tap, 4>{{{1, 1}, {3, 1}, {0, 2}, {2, 2}}}>(src, dst, channels);
}

void downscaleByFactor(const uint8_t* src, uint8_t* dst, int width, int height, int factor, int channels) {
  assert(factor >= 1 && channels >= 1);
  // Rows and columns left over by the division are dropped: a width of 10 at factor 4 gives 2
  // pixels and ignores the last two columns. An image smaller than the factor writes nothing.
  const Plane<const uint8_t> in(src, width * channels, height);
  const Plane<uint8_t> out(dst, width / factor * channels, height / factor);
  if (out.empty()) return;
  switch (factor) {
    case 1: return copyPlane(in, out);
    case 2: return boxDown2(in, out, channels);
    case 3: return boxDown3(in, out, channels);
    case 4: return boxDown4(in, out, channels);
    default: return averageSparseTaps(in, out, factor, channels);
  }
}

void yuv420ToRgb(const uint8_t* src, uint8_t* dst, int width, int height) {
  constexpr uint8_t kNeutral[2] = {128, 128};
  const Plane<const uint8_t> luma(src, width, height);
  // The view is cut to an even width so that it holds whole pairs, while its stride stays the full
  // width. An image one pixel wide or high has no chroma at all and comes out gray.
  const Plane<const uint8_t> chroma(luma.row(height), width & ~1, height / 2, width);
  const auto toByte = [](float value) { return clampToByte(static_cast<int32_t>(value)); };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // An odd last row or column has no pair of its own and borrows its neighbour's.
      const uint8_t* pair =
          chroma.empty() ? kNeutral : &chroma.at(std::min(x & ~1, chroma.width - 2), clampIndex(y / 2, chroma.height));
      // Luma of 16 or less is black, and 235 gives 1.164 * 219, which truncates to 254.
      const float light = 1.164f * static_cast<float>(std::max<int>(luma.row(y)[x], 16) - 16);
      const auto v = static_cast<float>(pair[0] - 128);
      const auto u = static_cast<float>(pair[1] - 128);
      *dst++ = toByte(light + 2.018f * u);
      *dst++ = toByte(light - 0.813f * v - 0.391f * u);
      *dst++ = toByte(light + 1.596f * v);
    }
  }
}

Status prepareStereoImage(MemHandle mem, const PlanarImage& src, PlanarImage& dst, int factor) {
  switch (src.format) {
    case ZQ_COLOR_FMT_BGR24:
    case ZQ_COLOR_FMT_RGB24:
    case ZQ_COLOR_FMT_YUV24:
      describeAsPackedColor(dst, src.format);
      downscaleByFactor(src.plane[0], dst.plane[0], src.width, src.height, factor, kColorChannels);
      return Status::kOk;
    case ZQ_COLOR_FMT_GRAY: return prepareGray(mem, src, dst, factor);
    case ZQ_COLOR_FMT_NV12:  // read V first, like NV21: the colours only guide, so their order does not matter
    case ZQ_COLOR_FMT_NV21: return prepareYuv420(mem, src, dst, factor);
    default: return Status::kUnsupported;
  }
}

uint32_t isqrt32(uint32_t value) { return floorSqrt(value); }

}  // namespace zelvorin::calib
