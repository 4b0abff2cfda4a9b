/*
 * Allocates, frees and copies images in each supported layout. planeSize derives the bytes a row
 * and the rows of a plane from the format and size; allocation and bytes() both rely on it, so
 * they agree on what a plane holds.
 */
#include "facemask/core/image.h"

#include <algorithm>

#include "runtime/numeric.h"

namespace zelvorin::facemask {
namespace {

constexpr int kPlaneCount = 3;

struct PlaneSize {
  int64_t rowBytes = 0;
  int rows = 0;
};

bool isKnown(MaskFormat format) { return isPacked24(format) || isFrameFormat(format); }

PlaneSize planeSize(const FaceMaskImage& image, int index) {
  using enum MaskFormat;
  // A negative size counts as 0, and 64 bits keep three bytes a pixel from overflowing.
  const int64_t width = std::max(image.width, 0);
  const int height = std::max(image.height, 0);
  if (index == 0) {
    if (isPacked24(image.format)) return {3 * width, height};
    if (image.format == kPacked422) return {2 * width, height};
    return isPlanar(image.format) ? PlaneSize{width, height} : PlaneSize{};
  }
  // Odd sizes round down: at 5 by 5, kNv21 has two rows of 4 chroma bytes, and kPlanar420 two rows
  // of 2 in each chroma plane.
  switch (image.format) {
    case kNv21:
    case kNv12: return index == 1 ? PlaneSize{width / 2 * 2, height / 2} : PlaneSize{};
    case kSemi422: return index == 1 ? PlaneSize{width / 2 * 2, height} : PlaneSize{};
    case kPlanar420: return {width / 2, height / 2};
    case kPlanar422: return {width / 2, height};
    default: return {};
  }
}

}  // namespace

Plane<uint8_t> FaceMaskImage::bytes(int index) const {
  const PlaneSize size = planeSize(*this, index);
  if (size.rowBytes == 0 || size.rows == 0) return {};
  return {plane[index], saturate<int>(size.rowBytes), size.rows, pitch[index]};
}

MaskStatus allocMaskImage(MemHandle mem, FaceMaskImage* image, MaskFormat format, int width, int height) {
  if (image == nullptr) return MaskStatus::kNullArgument;
  *image = {format, width, height};
  if (!isKnown(format)) return MaskStatus::kUnsupportedFormat;

  for (int index = 0; index < kPlaneCount; ++index) {
    const PlaneSize size = planeSize(*image, index);
    // The rounding also completes the last pair of an odd kPacked422 row: width 5 needs 10 bytes
    // and gets 12, so the Cr at byte 11 exists.
    const int64_t pitch = alignUp(size.rowBytes, 4);
    if (pitch > INT32_MAX) return MaskStatus::kOutOfMemory;
    image->pitch[index] = static_cast<int32_t>(pitch);
    const int64_t bytes = pitch * size.rows;
    if (bytes == 0) continue;
    image->plane[index] = static_cast<uint8_t*>(allocateBlock(mem, bytes));
    // Planes allocated so far stay in the record, for freeMaskImage to release.
    if (image->plane[index] == nullptr) return MaskStatus::kOutOfMemory;
    if (!isPlanar(format)) std::fill_n(image->plane[index], bytes, 0);
  }
  return MaskStatus::kOk;
}

void freeMaskImage(MemHandle mem, FaceMaskImage* image) {
  // The pointers of an unknown format are left alone, so a record must keep a known format until
  // it is freed.
  if (image == nullptr || !isKnown(image->format)) return;
  for (int index = 0; index < kPlaneCount; ++index) freeBlock(mem, std::exchange(image->plane[index], nullptr));
}

MaskStatus copyMaskImage(const FaceMaskImage* source, FaceMaskImage* destination) {
  if (source == nullptr || destination == nullptr) return MaskStatus::kNullArgument;
  if (source->format != destination->format) return MaskStatus::kUnsupportedFormat;
  if (source->bounds() != destination->bounds()) return MaskStatus::kBadValue;
  // Each side brings its own pitch, so the row padding may differ.
  for (int index = 0; index < kPlaneCount; ++index) copyPlane(source->bytes(index), destination->bytes(index));
  return MaskStatus::kOk;
}

}  // namespace zelvorin::facemask
