#pragma once

#include <cstdint>

namespace zelvorin::inline runtime {

// How a pixel format spreads a picture over its planes.
struct FormatLayout {
  int planes = 0;         // 0 for an unsupported format
  int bytesPerPixel = 1;  // in plane 0
  // What the other planes divide the picture's width and height by, rounding down.
  int chromaColumnDivisor = 1;
  int chromaRowDivisor = 1;

  // The bytes that `columns` pixels take in a row of a plane, and the rows that `rows` rows of pixels take.
  constexpr int64_t bytesOf(int plane, int64_t columns) const {
    return plane == 0 ? columns * bytesPerPixel : columns / chromaColumnDivisor;
  }
  constexpr int rowsOf(int plane, int rows) const { return plane == 0 ? rows : rows / chromaRowDivisor; }
};

constexpr FormatLayout layoutOf(uint32_t format) {
  switch (format) {
    case 0x301:
    case 0x303: return {1, 3};
    case 0x302:
    case 0x304: return {1, 4};
    case 0x601:
    case 0x605: return {3, 1, 2, 2};
    case 0x602:
    case 0x606: return {3, 1, 1, 2};
    case 0x603:
    case 0x607: return {3, 1, 2, 1};
    case 0x604:
    case 0x608: return {3, 1, 1, 1};
    case 0x701: return {1, 1};
    case 0x801:
    case 0x802: return {2, 1, 1, 2};
    case 0x803: return {2, 1, 1, 1};
    default: break;
  }
  if (format >= 0x401 && format <= 0x404) return {1, 3};
  if (format >= 0x501 && format <= 0x508) return {1, 2};
  return {};
}

}  // namespace zelvorin::inline runtime
