// Where the Y, Cb and Cr samples of an image lie, so that one loop serves every layout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "facemask/core/image.h"

namespace zelvorin::facemask {

// The samples of one component.
struct SampleGrid {
  uint8_t* plane = nullptr;
  ptrdiff_t pitch = 0;
  ptrdiff_t step = 1;    // bytes from one sample to the next
  ptrdiff_t offset = 0;  // of a row's first sample

  uint8_t& at(int x, int y) const { return plane[y * pitch + x * step + offset]; }
};

struct YccLayout {
  SampleGrid luma;
  SampleGrid cb;
  SampleGrid cr;
  // The block of pixels that shares one chroma sample.
  int blockWidth = 1;
  int blockHeight = 1;
};

// Three full planes, a layout that has no format code.
inline YccLayout planar444Layout(const FaceMaskImage& image) {
  return {{image.plane[0], image.pitch[0]}, {image.plane[1], image.pitch[1]}, {image.plane[2], image.pitch[2]}};
}

// The planes of `image` read as `format`, whatever its own code says. Any but a frame format is read as kYcc.
inline YccLayout yccLayout(const FaceMaskImage& image, MaskFormat format) {
  const auto grid = [&](int plane, int step = 1, int offset = 0) {
    return SampleGrid{image.plane[plane], image.pitch[plane], step, offset};
  };
  switch (format) {
    case MaskFormat::kPacked422: return {grid(0, 2), grid(0, 4, 1), grid(0, 4, 3), 2, 1};
    case MaskFormat::kNv21: return {grid(0), grid(1, 2, 1), grid(1, 2), 2, 2};
    case MaskFormat::kNv12: return {grid(0), grid(1, 2), grid(1, 2, 1), 2, 2};
    case MaskFormat::kPlanar420: return {grid(0), grid(1), grid(2), 2, 2};
    case MaskFormat::kSemi422: return {grid(0), grid(1, 2), grid(1, 2, 1), 2, 1};
    case MaskFormat::kPlanar422: return {grid(0), grid(1), grid(2), 2, 1};
    default: return {grid(0, 3), grid(0, 3, 1), grid(0, 3, 2), 1, 1};
  }
}

}  // namespace zelvorin::facemask
