/*
 * Smooths the luma plane in place, turning window sums into means by a multiplication and a shift
 * instead of a division. The sums are taken from a copy, because the output overwrites pixels that
 * later windows still need.
 */
#include "align/filters/box_filter.h"

#include <algorithm>

#include "runtime/box_sums.h"
#include "runtime/plane_copy.h"
#include "runtime/wide_vectors.h"

namespace zelvorin::align {
namespace {

// The sum of a larger window does not fit 32 bits.
constexpr int kMaxRadius = 2047;

}  // namespace

Status boxFilterIntegral(MemHandle mem, const PlanarImage& image, int radius, bool noSaturation) {
  if (radius < 0 || radius > kMaxRadius) return Status::kBadArgument;
  const Plane<uint8_t> plane = image.luma();
  if (plane.empty()) return Status::kOk;

  PlaneBuffer<uint8_t> original(mem);
  RETURN_IF_FAILED(copyIntoBuffer(plane, original));
  BoxSums<> windows(mem);
  RETURN_IF_FAILED(windows.start(original.view(), radius));

  const uint32_t area = windows.area();
  // Radius 1 has the area 9 and the reciprocal 7282. A sum of 900 gives 900 * 7282 + 32768, which
  // shifted right by 16 bits is 100.
  const uint32_t reciprocal = (area + (2 << 16)) / (2 * area);  // 2^16 / area, rounded
  const uint32_t limit = noSaturation ? UINT32_MAX : 255;
  withWideVectors([&] {
    const int width = plane.width;
    for (int y = 0; y < plane.height; ++y) {
      const uint32_t* sums = windows.nextRow();
      uint8_t* __restrict out = plane.row(y);
      for (int x = 0; x < width; ++x) {
        out[x] = static_cast<uint8_t>(std::min((sums[x] * reciprocal + (1 << 15)) >> 16, limit));
      }
    }
  });
  return Status::kOk;
}

}  // namespace zelvorin::align
