/*
 * Shrinks frames by picking one source pixel for each output pixel, without blending.
 * downscaleTrackPlane chooses the routine by format: interleaved colour is converted to luma and
 * chroma, while the YUV formats have their bytes copied. Chroma is not sampled at the same place
 * in each: colour takes it from odd output rows and columns, packed 4:2:2 from odd rows and even
 * columns, and the two-plane formats from even rows and columns.
 */
#include "face/image/nearest_resample.h"

#include "face/image/pixel_formats.h"

namespace zelvorin::face {
namespace {

// Rounds to the closest index, halves upwards: at a step of 1536, indices 1, 2 and 3 take 2, 3 and
// 5. Nothing is clamped here.
int nearest(int index, int32_t step) { return static_cast<int>((512 + int64_t{index} * step) >> 10); }

void splitColour(const YuvPlanes& out, const PlanarImage& frame, int32_t step, RgbLayout layout) {
  for (int y = 0; y < out.luma.height; ++y) {
    const uint8_t* row = frame.luma().row(nearest(y, step));
    for (int x = 0; x < out.luma.width; ++x) {
      const Rgb colour = layout.read(row, nearest(x, step));
      out.luma.at(x, y) = lumaOf(colour);
      // Storing at odd positions keeps odd sizes in range: at luma width 5, columns 1 and 3 fill
      // chroma 0 and 1, and column 4 writes nothing.
      if (y % 2 == 0 || x % 2 == 0) continue;
      const Chroma chroma = chromaOf(colour);
      out.u.at(x / 2, y / 2) = static_cast<uint8_t>(chroma.u);
      out.v.at(x / 2, y / 2) = static_cast<uint8_t>(chroma.v);
    }
  }
}

void splitSemiPlanar(const YuvPlanes& out, const PlanarImage& frame, int32_t step) {
  resizeNearestQ10(out.luma, frame.luma(), step);
  const int uByte = frame.format == ZQ_COLOR_FMT_NV12 ? 0 : 1;
  for (int y = 0; y < out.u.height; ++y) {
    const uint8_t* row = frame.chroma().row(nearest(2 * y, step) / 2);
    for (int x = 0; x < out.u.width; ++x) {
      // A pair starts at the even byte: luma column 5 has its chroma in bytes 4 and 5.
      const uint8_t* pair = row + (nearest(2 * x, step) & ~1);
      out.u.at(x, y) = pair[uByte];
      out.v.at(x, y) = pair[1 - uByte];
    }
  }
}

}  // namespace

void resizeNearestQ10(Plane<uint8_t> out, Plane<const uint8_t> source, int32_t step) {
  for (int y = 0; y < out.height; ++y) {
    const uint8_t* from = source.row(nearest(y, step));
    uint8_t* to = out.row(y);
    for (int x = 0; x < out.width; ++x) to[x] = from[nearest(x, step)];
  }
}

void splitPackedNearestQ10(const YuvPlanes& out, Plane<const uint8_t> source, int32_t step) {
  for (int y = 0; y < out.luma.height; ++y) {
    const uint8_t* row = source.row(std::min(nearest(y, step), source.height - 1));
    for (int x = 0; x < out.luma.width; ++x) out.luma.at(x, y) = row[2 * ptrdiff_t{nearest(x, step)}];
    if (y % 2 == 0) continue;
    for (int x = 0; x < out.u.width; ++x) {
      // Four bytes hold two pixels and their chroma. Column 5 lies in group 2, which starts at
      // byte 8, with u at 9 and v at 11.
      const uint8_t* group = row + 4 * ptrdiff_t{nearest(2 * x, step) / 2};
      out.u.at(x, y / 2) = group[1];
      out.v.at(x, y / 2) = group[3];
    }
  }
}

bool isTrackableFormat(uint32_t format) {
  return format == ZQ_COLOR_FMT_BGR24 || format == kFormatBgrx || format == kFormatRgbx ||
         format == ZQ_COLOR_FMT_YUYV || isNv12OrNv21(format);
}

void downscaleTrackPlane(const YuvPlanes& out, const PlanarImage& frame, int32_t step) {
  assert(isTrackableFormat(frame.format));
  switch (frame.format) {
    case ZQ_COLOR_FMT_BGR24: return splitColour(out, frame, step, kBgrLayout);
    case kFormatBgrx: return splitColour(out, frame, step, kBgrxLayout);
    case kFormatRgbx: return splitColour(out, frame, step, kRgbxLayout);
    case ZQ_COLOR_FMT_YUYV:
      return splitPackedNearestQ10(out, {frame.plane[0], 2 * frame.width, frame.height, frame.pitch[0]}, step);
    // Whatever has no case above is read as two planes, so a format added to isTrackableFormat
    // needs its own case unless it is laid out that way.
    default: return splitSemiPlanar(out, frame, step);
  }
}

}  // namespace zelvorin::face
