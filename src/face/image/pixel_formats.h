// The frame formats that only the face detector reads, and its colour arithmetic in 10-bit fixed point.
#pragma once

#include <cstdint>

#include "runtime/numeric.h"

namespace zelvorin::face {

constexpr uint32_t kFormatBgrx = 770;  // four bytes a pixel
constexpr uint32_t kFormatRgbx = 773;
constexpr uint32_t kFormatPlanar422 = 1539;  // three planes, chroma at half width and full height

struct Rgb {
  int red = 0;
  int green = 0;
  int blue = 0;
};

struct Chroma {
  int u = 0;
  int v = 0;
};

// Where the channels of an interleaved colour pixel lie. Green is always byte 1.
struct RgbLayout {
  int pixelBytes;
  int red;
  int blue;

  constexpr Rgb read(const uint8_t* row, ptrdiff_t x) const {
    const uint8_t* pixel = row + x * pixelBytes;
    return {pixel[red], pixel[1], pixel[blue]};
  }
};
constexpr RgbLayout kBgrLayout{3, 2, 0};
constexpr RgbLayout kBgrxLayout{4, 2, 0};
constexpr RgbLayout kRgbxLayout{4, 0, 2};

constexpr uint8_t lumaOf(Rgb colour) {
  return static_cast<uint8_t>((306 * colour.red + 601 * colour.green + 117 * colour.blue) >> 10);
}

constexpr Chroma chromaOf(Rgb colour) {
  const int luma = lumaOf(colour);
  return {clampToByte(((colour.blue - luma) * 578 + 131072) >> 10),
          clampToByte(((colour.red - luma) * 730 + 131072) >> 10)};
}

// Not clamped.
constexpr Rgb rgbOf(int luma, Chroma chroma) {
  return {(1024 * luma + 1441 * chroma.v - 184484) >> 10,
          (1024 * luma - 354 * chroma.u - 734 * chroma.v + 139251) >> 10,
          (1024 * luma + 1822 * chroma.u - 233177) >> 10};
}

}  // namespace zelvorin::face
