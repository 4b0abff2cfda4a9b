/*
 * Turns a format code into the row bytes and row count of each plane, and builds the other answers
 * on that table. planeByteSize adds up the planes at the image's own pitches, while hasChromaPlane
 * and isWellFormed also ask PlanarImage::bytes, so a format known to either source counts. An
 * unknown format has no planes here and so a size of 0, which the copy code takes as
 * "unsupported".
 */
#include "zoom/image_layout.h"

namespace zelvorin::zoom {

ImageLayout passThroughLayout(const PlanarImage& image) {
  const int64_t width = image.width;
  const int height = image.height;
  const auto packed = [&](int pixelBytes) { return ImageLayout{1, {{{pixelBytes * width, height}}}}; };
  // The second plane has rows as long as the first, since its two chroma values alternate; an odd
  // height rounds down, so 5 rows leave 2.
  const ImageLayout twoPlanes = {2, {{{width, height}, {width, height / 2}}}};
  const auto threePlanes = [&](PlaneShape chroma) { return ImageLayout{3, {{{width, height}, chroma, chroma}}}; };

  // clang-format off
  switch (image.format) {
    case ZQ_COLOR_FMT_NV12: case ZQ_COLOR_FMT_NV21:
    case 0x805: case 0xF01: case 0xF02:             return twoPlanes;
    case ZQ_COLOR_FMT_I420: case 0x605:             return threePlanes({width / 2, height / 2});
    case 0x602:                                     return threePlanes({width, height / 2});
    case 0x603:                                     return threePlanes({width / 2, height});
    case ZQ_COLOR_FMT_YUV444P:                      return threePlanes({width, height});
    case ZQ_COLOR_FMT_GRAY:
    case 0xD09: case 0xD0A: case 0xD0B: case 0xD0C:
    case 0xE81:                                     return packed(1);
    case ZQ_COLOR_FMT_YUYV:
    case 0x101: case 0x105: case 0xC02:             return packed(2);
    case ZQ_COLOR_FMT_BGR24: case ZQ_COLOR_FMT_RGB24: return packed(3);
    case 0x302: case 0x304: case 0x305:             return packed(4);
    default:                                        return {};
  }
  // clang-format on
}

int64_t planeByteSize(const PlanarImage& image) {
  const ImageLayout layout = passThroughLayout(image);
  int64_t bytes = 0;
  // The pitch counts, not the row bytes: 1920 x 1080 in NV12 at pitch 2048 takes 2048 * 1080 +
  // 2048 * 540 = 3317760 bytes.
  for (int i = 0; i < layout.planeCount; ++i) bytes += int64_t{image.pitch[i]} * layout.planes[i].rows;
  return bytes;
}

bool hasChromaPlane(const PlanarImage& image) {
  return passThroughLayout(image).planeCount > 1 || image.bytes(1).width > 0;
}

bool isWellFormed(const PlanarImage& image) {
  const auto holds = [&](int plane, int64_t rowBytes) {
    return image.plane[plane] != nullptr && image.pitch[plane] >= rowBytes;
  };
  if (image.width < 1 || image.height < 1 || !holds(0, image.width)) return false;

  // The copy and the scalers each know formats that the other does not.
  const ImageLayout layout = passThroughLayout(image);
  for (int i = 0; i < static_cast<int>(layout.planes.size()); ++i) {
    if (i < layout.planeCount && !holds(i, layout.planes[i].rowBytes)) return false;
    // A plane must satisfy both sources where both describe it; a format that neither knows passes
    // on the test of plane 0 alone.
    if (const int rowBytes = image.bytes(i).width; rowBytes > 0 && !holds(i, rowBytes)) return false;
  }
  return true;
}

}  // namespace zelvorin::zoom
