/*
 * Shrinks images by averaging 16 weighted samples around every second source pixel and row,
 * truncating the result. tapsOf picks the samples along one axis and halvePlane applies them in
 * both directions, separately for each interleaved channel. downscaleByHalving cuts out the
 * rectangle if there is one, then goes straight to a bilinear resize or halves once and lets a
 * second halving or a bilinear step reach the destination's size.
 */
#include "align/resize/halve.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "align/resize/bilinear.h"
#include "runtime/image_copy.h"
#include "runtime/numeric.h"
#include "runtime/wide_vectors.h"

namespace zelvorin::align {
namespace {

constexpr uint32_t kOtherI420Layout = 0x605;

// Four samples of equal weight: [1 2 1] inside, and [2 2] where a neighbour is missing.
std::array<int, 4> tapsOf(int output, int length) {
  // For a length of 5, output 1 takes 1, 2, 2, 3, while output 2 has nothing at 5 and takes 4, 4,
  // 3, 3. A length of 1 clamps the neighbour back to 0.
  const int centre = 2 * output;
  if (centre > 0 && centre + 1 < length) return {centre - 1, centre, centre, centre + 1};
  const int neighbour = clampIndex(centre == 0 ? 1 : centre - 1, length);
  return {centre, centre, neighbour, neighbour};
}

// Halves a plane whose pixels are kChannels interleaved bytes.
template <int kChannels>
void halvePlane(Plane<const uint8_t> src, Plane<uint8_t> dst) {
  const int srcWidth = src.width / kChannels;
  const int width = std::min(divideRoundingUp(srcWidth, 2), dst.width / kChannels);
  const int height = std::min(divideRoundingUp(src.height, 2), dst.height);
  // An empty width must stop here, since the edge loop below writes columns 0 and width - 1
  // regardless.
  if (width <= 0) return;
  // Below srcWidth / 2 the right neighbour 2x + 1 still exists, so these columns need no clamping.
  const int interiorEnd = std::min(srcWidth / 2, width);

  withWideVectors([=] {
    for (int y = 0; y < height; ++y) {
      const std::array<int, 4> taps = tapsOf(y, src.height);
      const uint8_t* const rows[] = {src.row(taps[0]), src.row(taps[1]), src.row(taps[2]), src.row(taps[3])};
      uint8_t* __restrict out = dst.row(y);
      const auto halvePixel = [&](int x, const std::array<int, 4>& columns) {
        for (int channel = 0; channel < kChannels; ++channel) {
          // The samples add up to at most 16 * 255 = 4080, which fits, and a flat area of v comes
          // back as exactly v.
          uint16_t sum = 0;
          for (const uint8_t* row : rows) {
            for (int column : columns) sum += row[column * kChannels + channel];
          }
          out[x * kChannels + channel] = static_cast<uint8_t>(sum >> 4);
        }
      };
      for (int x = 1; x < interiorEnd; ++x) halvePixel(x, {2 * x - 1, 2 * x, 2 * x, 2 * x + 1});
      for (int x : {0, width - 1}) halvePixel(x, tapsOf(x, srcWidth));
    }
  });
}

// Copies `rect` of the source into an image of its own, or the source into the frame that a taller `rect` makes.
Status cutOut(MemHandle mem, const PlanarImage& src, const ImageRect& rect, OwnedImage& cut) {
  const int64_t width = int64_t{rect.right} - rect.left;
  const int64_t height = int64_t{rect.bottom} - rect.top;
  if (rect.empty()) return Status::kBadArgument;
  RETURN_IF_FAILED(cut.create(saturate<int>(width), saturate<int>(height), src.format, mem));
  if (height <= src.height) return copyPlanarImageRect(cut.get(), nullptr, &src, &rect);

  // With a source 100 high and a rect from -10 to 110, the cut is 120 high and the source lands at
  // row 10.
  const int64_t left = std::abs(int64_t{rect.left});
  const int64_t top = std::abs(int64_t{rect.top});
  const ImageRect place{saturate<int>(left), saturate<int>(top), saturate<int>(left + src.width),
                        saturate<int>(top + src.height)};
  return copyPlanarImageRect(cut.get(), &place, &src, nullptr);
}

}  // namespace

void halveImageRows(Plane<const uint8_t> src, Plane<uint8_t> dst) { halvePlane<1>(src, dst); }

Status halveImage(const PlanarImage& src, const PlanarImage& dst) {
  if (src.format != dst.format) return Status::kBadArgument;
  halveImageRows(src.luma(), dst.luma());
  if (isNv12OrNv21(src.format)) {
    halvePlane<2>(src.chroma(), dst.chroma());
  } else if (src.format == ZQ_COLOR_FMT_YUV444P || src.format == ZQ_COLOR_FMT_I420 || src.format == kOtherI420Layout) {
    for (int plane : {1, 2}) halveImageRows(src.bytes(plane), dst.bytes(plane));
  }
  return Status::kOk;
}

Status downscaleByHalving(MemHandle mem, const PlanarImage& src, const PlanarImage& dst, const ImageRect* rect) {
  if (src.format != dst.format) return Status::kBadArgument;
  OwnedImage cut;
  if (rect != nullptr) RETURN_IF_FAILED(cutOut(mem, src, *rect, cut));
  const PlanarImage& full = cut ? *cut : src;
  // Here one halving would already fall below the destination's height, or leave no width: 1080
  // rows to 600 skip it, as 540 are too few.
  if (full.height / 2 < dst.height || full.width < 2) return resizeBilinearRect(mem, full, dst);

  OwnedImage half;
  RETURN_IF_FAILED(half.create(full.width / 2, full.height / 2, full.format, mem));
  RETURN_IF_FAILED(halveImage(full, *half));
  // From 1080 rows, 270 can be met by a second halving, but 400 needs bilinear from 540.
  // dst.height is at most half the source's by now, so only the width needs 64 bits.
  const bool halvesExactly = half->width == 2 * int64_t{dst.width} && half->height == 2 * dst.height;
  return halvesExactly ? halveImage(*half, dst) : resizeBilinearRect(mem, *half, dst);
}

}  // namespace zelvorin::align
