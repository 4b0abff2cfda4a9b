// The record that describes every colour image of the library, and its memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "facemask/core/owned_record.h"
#include "facemask/core/status.h"
#include "runtime/memory.h"
#include "runtime/plane.h"

namespace zelvorin::facemask {

// Eight bits a sample, full range. A caller's record may carry any value.
enum class MaskFormat : uint32_t {
  kNone = 0,
  kBgr = 16,        // B, G, R a pixel
  kYcc = 18,        // Y, Cb, Cr a pixel
  kYccForLut = 19,  // a kYcc image marked as input of the colour-table refinement; nothing else accepts it
  kPacked422 = 33,  // Y0, Cb, Y1, Cr a pixel pair: the working format of the segmentation
  kNv21 = 48,       // luma, then Cr, Cb pairs at half height
  kNv12 = 49,       // luma, then Cb, Cr pairs at half height
  kPlanar420 = 50,  // luma, Cb, Cr; chroma halved both ways
  kSemi422 = 64,    // luma, then Cb, Cr pairs at full height
  kPlanar422 = 65,  // luma, Cb, Cr; chroma at half width
};

constexpr bool isPacked24(MaskFormat format) { return format == MaskFormat::kBgr || format == MaskFormat::kYcc; }

// The formats with a luma plane of their own.
constexpr bool isPlanar(MaskFormat format) {
  using enum MaskFormat;
  return format == kNv21 || format == kNv12 || format == kPlanar420 || format == kSemi422 || format == kPlanar422;
}

// The formats in which the engine accepts a frame.
constexpr bool isFrameFormat(MaskFormat format) { return format == MaskFormat::kPacked422 || isPlanar(format); }

// Describes an image without owning it. The layout is that of PlanarImage, but the format codes are not.
struct FaceMaskImage {
  MaskFormat format = MaskFormat::kNone;
  int32_t width = 0;
  int32_t height = 0;
  uint8_t* plane[4] = {};
  int32_t pitch[4] = {};  // bytes from one row of a plane to the next

  constexpr bool empty() const { return width <= 0 || height <= 0; }
  constexpr ImageRect bounds() const { return {0, 0, width, height}; }
  // Of plane 0.
  constexpr uint8_t* row(int y) const { return plane[0] + ptrdiff_t{y} * pitch[0]; }
  // The bytes of a plane, row by row; empty for a plane that the format lacks.
  Plane<uint8_t> bytes(int index) const;
};

// The channels of one pixel: B, G, R or Y, Cb, Cr.
struct Colour {
  int c0 = 0;
  int c1 = 0;
  int c2 = 0;

  bool operator==(const Colour&) const = default;
};

// Channel 0 in bits 16 to 23, channel 2 in bits 0 to 7.
constexpr uint32_t packColour(Colour colour) {
  return static_cast<uint32_t>(colour.c0 << 16 | colour.c1 << 8 | colour.c2);
}
constexpr Colour unpackColour(uint32_t packed) {
  return {static_cast<uint8_t>(packed >> 16), static_cast<uint8_t>(packed >> 8), static_cast<uint8_t>(packed)};
}

// Pixel x of a row of three-byte pixels.
constexpr Colour colourAt24(const uint8_t* row, int x) { return {row[3 * x], row[3 * x + 1], row[3 * x + 2]}; }

// Pixel x of a kPacked422 row: its own luma and the chroma of its pair. Rows hold whole pairs, also at an odd width.
constexpr Colour colourAt422(const uint8_t* row, int x) {
  const uint8_t* pair = row + 4 * (x >> 1);
  return {row[2 * x], pair[1], pair[3]};
}

// What a loop over the pixel pairs of a rectangle covers: both sides move left onto even columns.
constexpr ImageRect wholePairs(const ImageRect& rect) {
  return {rect.left & ~1, rect.top, rect.right & ~1, rect.bottom};
}

// Calls visit(x, y, colour) in raster order for an image of three-byte pixels, or for the whole pairs of a kPacked422
// image, whose odd last column is thus left out.
template <typename Visit>
void forEachColour(const FaceMaskImage& image, Visit visit) {
  for (int y = 0; y < image.height && image.width > 0; ++y) {
    const uint8_t* row = image.row(y);
    if (image.format == MaskFormat::kPacked422) {
      for (int x = 0; x < (image.width & ~1); ++x) visit(x, y, colourAt422(row, x));
    } else {
      for (int x = 0; x < image.width; ++x) visit(x, y, colourAt24(row, x));
    }
  }
}

// Overwrites the record and allocates one block a plane, with rows rounded up to 4 bytes. The one-plane formats start
// out zeroed. A plane without bytes stays null. After a failure the record still needs freeMaskImage.
MaskStatus allocMaskImage(MemHandle mem, FaceMaskImage* image, MaskFormat format, int width, int height);

// Only for records filled by this library. A null record is ignored.
void freeMaskImage(MemHandle mem, FaceMaskImage* image);

// Copies between images of one format (else kUnsupportedFormat) and size (else kBadValue).
MaskStatus copyMaskImage(const FaceMaskImage* source, FaceMaskImage* destination);

using OwnedMaskImage = OwnedRecord<FaceMaskImage, freeMaskImage>;

}  // namespace zelvorin::facemask
