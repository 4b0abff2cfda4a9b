#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "runtime/geometry.h"
#include "runtime/memory.h"
#include "runtime/plane.h"
#include "runtime/status.h"

namespace zelvorin::inline runtime {

// A pixel format: its family in the high byte, its variant in the low one. A record may carry any value; the formats
// that the library itself makes or tests for have names.
enum ColorFormat : uint32_t {
  // Three interleaved bytes a pixel. These two occur only in callers' records: they cannot be created or copied.
  ZQ_COLOR_FMT_BGR24 = 0x201,
  ZQ_COLOR_FMT_RGB24 = 0x204,
  ZQ_COLOR_FMT_YUV24 = 0x401,    // three interleaved bytes a pixel
  ZQ_COLOR_FMT_YUYV = 0x501,     // four bytes for two pixels
  ZQ_COLOR_FMT_I420 = 0x601,     // three planes, chroma halved both ways
  ZQ_COLOR_FMT_YUV444P = 0x604,  // three full planes
  ZQ_COLOR_FMT_GRAY = 0x701,
  ZQ_COLOR_FMT_NV12 = 0x801,  // luma, then U,V pairs at half height
  ZQ_COLOR_FMT_NV21 = 0x802,  // luma, then V,U pairs at half height
  ZQ_COLOR_FMT_NV16 = 0x803,  // luma, then chroma pairs at full height
};

constexpr bool isNv12OrNv21(uint32_t format) { return format == ZQ_COLOR_FMT_NV12 || format == ZQ_COLOR_FMT_NV21; }

// Describes an image without owning it. The layout is that of the caller's image records.
struct PlanarImage {
  uint32_t format = 0;  // a ColorFormat
  int32_t width = 0;
  int32_t height = 0;
  uint8_t* plane[4] = {};
  int32_t pitch[4] = {};  // bytes from one row of a plane to the next

  constexpr ImageRect bounds() const { return {0, 0, width, height}; }

  // Plane 0 of a format that has one byte a pixel there: the luma, or the whole of a gray image.
  constexpr Plane<uint8_t> luma() const { return {plane[0], width, height, pitch[0]}; }

  // The interleaved chroma bytes of an NV12 or NV21 image. An odd height has no row for its last luma row.
  constexpr Plane<uint8_t> chroma() const { return {plane[1], width, height / 2, pitch[1]}; }

  // The bytes of any plane, row by row; empty for a plane that the format lacks, or an unsupported format.
  Plane<uint8_t> bytes(int index) const;
};

// A gray image record over the pixels of `view`.
constexpr PlanarImage grayImageOver(Plane<uint8_t> view) {
  return {ZQ_COLOR_FMT_GRAY, view.width, view.height, {view.data}, {static_cast<int32_t>(view.stride)}};
}

constexpr bool sameSize(const PlanarImage& a, const PlanarImage& b) {
  return a.width == b.width && a.height == b.height;
}

// Writes the format, the size and the pitches (rows rounded up to 4 bytes) into `image`, and each plane's row count.
// kUnsupported for an unknown format, kBadArgument for a negative size, kOutOfMemory when a pitch overflows.
Status planeLayout(PlanarImage* image, int width, int height, uint32_t format, std::array<int, 3>& rows);

// Allocates a record and one zeroed buffer that holds its planes back to back. On failure `*image` is null.
Status createPlanarImage(PlanarImage** image, int width, int height, uint32_t format, MemHandle mem);

// Frees what createPlanarImage made under the same manager and clears the pointer. A null image is left alone.
void freePlanarImage(PlanarImage** image, MemHandle mem);

// Owns an image made by createPlanarImage.
class OwnedImage {
 public:
  OwnedImage() = default;
  OwnedImage(OwnedImage&& other) noexcept { *this = std::move(other); }
  OwnedImage& operator=(OwnedImage&& other) noexcept {
    std::swap(image_, other.image_);
    std::swap(mem_, other.mem_);
    return *this;
  }
  ~OwnedImage() { reset(); }

  // Replaces the image by a new, zeroed one; by none on failure.
  Status create(int width, int height, uint32_t format = ZQ_COLOR_FMT_GRAY, MemHandle mem = kHeap) {
    reset();
    mem_ = mem;
    return createPlanarImage(&image_, width, height, format, mem);
  }
  void reset() { freePlanarImage(&image_, mem_); }

  explicit operator bool() const { return image_ != nullptr; }
  PlanarImage* get() const { return image_; }
  PlanarImage& operator*() const { return *image_; }
  PlanarImage* operator->() const { return image_; }

 private:
  PlanarImage* image_ = nullptr;
  MemHandle mem_ = kHeap;
};

}  // namespace zelvorin::inline runtime
