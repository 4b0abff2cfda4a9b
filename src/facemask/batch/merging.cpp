/*
 * Combines 8-bit masks pixel by pixel: by a weighted blend of two moments, by the larger value, or
 * by copying into a band of another size.
 */
#include "facemask/batch/merging.h"

#include "facemask/ops/morphology/rank_filter.h"
#include "facemask/segment/face_crop.h"
#include "runtime/numeric.h"

namespace zelvorin::facemask {

void blendMasksTemporal(uint8_t* first, const MaskBuffer& second) {
  const Plane<uint8_t> plane = second.plane();
  for (int y = 0; y < plane.height; ++y) {
    uint8_t* a = first + y * plane.stride;
    uint8_t* b = plane.row(y);
    for (int x = 0; x < plane.width; ++x) {
      // Values of 200 and 100 both become (300 + 200) / 4 = 125, so either buffer can serve as the
      // result.
      a[x] = b[x] = static_cast<uint8_t>((3 * std::min(a[x], b[x]) + std::max(a[x], b[x])) >> 2);
    }
  }
}

void maxMergeMask(const RegionMask& source, const RegionMask& destination) {
  mergeByRank(source.plane(), destination.plane(), Rank::kMaximum);
}

void scaleMaskMaxInto(const MaskMatrix& faceMask, const ImageRect& rect, const RegionMask& destination) {
  constexpr int kFractionBits = 8;
  mergeScaledMask(faceMask, rect, kFractionBits, destination.plane());
}

void scaleBandJob(void* job) {
  auto& [destination, band, source, scale, result] = *static_cast<ScaleBandJob*>(job);
  // The step is in 256ths of a source pixel: at a scale of 0.5 it is 128, and position 5 reads
  // source pixel (640 + 128) >> 8 = 3.
  const int64_t stepQ8 = truncateTo(scale * 256);
  const auto sourceOf = [=](int position) { return (position * stepQ8 + 128) >> 8; };
  for (int y = band.top; y < band.bottom && sourceOf(y) < source.height - 1; ++y) {
    const uint8_t* from = source.row(static_cast<int>(sourceOf(y)));
    uint8_t* to = destination.row(y);
    for (int x = band.left; x < band.right && sourceOf(x) < source.width - 1; ++x) to[x] = from[sourceOf(x)];
  }
  result = MaskStatus::kOk;
}

}  // namespace zelvorin::facemask
