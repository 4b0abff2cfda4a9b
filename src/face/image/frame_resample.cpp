/*
 * Turns a frame into gray pixels and clears the skin map cells whose colour fails a skin test.
 * resampleByFormat looks up the source's format in kKernels, checks that the planes to be read
 * exist and runs one kernel; a kernel called directly checks neither. The bilinear kernels turn
 * each gray pixel into a source position, then into a column and a row Tap, with which a Channel
 * blends four samples. The interleaved colour kernels take gray and the skin test from the same
 * colour, while those with separate chroma planes finish the gray plane first and test chroma in a
 * second pass.
 */
#include "face/image/frame_resample.h"

#include "face/image/pixel_formats.h"

namespace zelvorin::face {
namespace {

// Two neighbouring samples of an axis, and the weight of the second in 16 bits.
struct Tap {
  int first = 0;
  int second = 0;
  int32_t weight = 0;
};

// The middle of destination pixel `index`, in source pixels.
int64_t sourcePosition(int index, int32_t step) { return (step >> 1) - 32768 + int64_t{index} * step; }

// Splits a 16.16 position into samples and a weight. At a step of 131072, pixel 0 lies at 65536 -
// 32768 = 32768, so samples 0 and 1 weigh the same. At a step of 32768 it lies at -16384, which is
// index -1, and sample 0 is used alone.
Tap tapAt(int64_t position, int size) {
  const int64_t index = position >> 16;
  if (index < 0) return {};
  // The last sample has no right neighbour; `index + 1` would leave the axis.
  if (index >= size - 1) return {size - 1, size - 1, 0};
  return {static_cast<int>(index), static_cast<int>(index) + 1, static_cast<int32_t>(position & 0xFFFF)};
}

// One channel of a plane, whose samples lie `spacing` bytes apart.
struct Channel {
  const uint8_t* start;
  ptrdiff_t pitch;
  ptrdiff_t spacing;

  // Blends along both rows, then between the two results, rounding down each time. For 8-bit
  // samples the sum stays between 0 and 255 * 65536, so it fits an int. 10 and 20 at weight 32768
  // give 15.
  int interpolate(Tap column, Tap row) const {
    const auto mix = [](int a, int b, int32_t weight) { return (a * 65536 + (b - a) * weight) >> 16; };
    const auto along = [&](int y) {
      const uint8_t* line = start + y * pitch;
      return mix(line[column.first * spacing], line[column.second * spacing], column.weight);
    };
    return mix(along(row.first), along(row.second), row.weight);
  }
};

Channel channelOf(const Resampling& job, int plane, int offset, int spacing) {
  return {job.source.plane[plane] + offset, job.source.pitch[plane], spacing};
}

// The two lines meet exactly at neutral chroma: 1816 * 128 - 1437 * 128 = 48512 and 587 * 128 +
// 1437 * 128 = 259072. Because both comparisons include equality, plain grey still counts as
// possible skin.
bool inSkinWedge(Chroma chroma) {
  return 1816 * chroma.u - 1437 * chroma.v <= 48512 && 587 * chroma.u + 1437 * chroma.v >= 259072;
}

// Comparing products avoids a division and its rounding: at 110 percent, red 110 passes against
// green 100 and red 109 does not.
bool redDominates(Rgb colour, int percent) {
  return 100 * colour.red >= percent * colour.green && 100 * colour.red >= percent * colour.blue;
}

// With an odd gray size the last pixel can fall outside a map of half size rounded down. At width
// 5, x = 4 asks for cell 2 of a map that has cells 0 and 1, and is dropped.
void markSkin(const Resampling& job, int x, int y, bool mayBeSkin) {
  if (!mayBeSkin && job.skinMap.bounds().contains(x >> 1, y >> 1)) job.skinMap.at(x >> 1, y >> 1) = 0;
}

// Also false without a map, so kernels that ask this first do no colour test then. Counted from
// the right, a width of 5 tests columns 1 and 3, and a width of 6 tests 0, 2 and 4.
bool isSkinRow(const Resampling& job, int y) { return job.skinMap.data != nullptr && y % 2 == 0; }
// The kernels that test as they go count their columns from the right.
bool isSkinPixel(const Resampling& job, int x, int y) { return isSkinRow(job, y) && (job.gray.width - x) % 2 == 0; }

// Sets each gray pixel to grayAt(x, y, column tap, row tap).
template <typename GrayAt>
void resampleBilinear(const Resampling& job, GrayAt grayAt) {
  for (int y = 0; y < job.gray.height; ++y) {
    const Tap row = tapAt(sourcePosition(y, job.step), job.source.height);
    uint8_t* out = job.gray.row(y);
    for (int x = 0; x < job.gray.width; ++x) {
      out[x] = static_cast<uint8_t>(grayAt(x, y, tapAt(sourcePosition(x, job.step), job.source.width), row));
    }
  }
}

void resampleColour(const Resampling& job, RgbLayout layout) {
  const Channel red = channelOf(job, 0, layout.red, layout.pixelBytes);
  const Channel green = channelOf(job, 0, 1, layout.pixelBytes);
  const Channel blue = channelOf(job, 0, layout.blue, layout.pixelBytes);
  resampleBilinear(job, [&](int x, int y, Tap column, Tap row) {
    const Rgb colour{red.interpolate(column, row), green.interpolate(column, row), blue.interpolate(column, row)};
    if (isSkinPixel(job, x, y)) markSkin(job, x, y, inSkinWedge(chromaOf(colour)));
    return lumaOf(colour);
  });
}

void resampleColourNearest(const Resampling& job, RgbLayout layout) {
  // Flag 1 lets red equal green and blue; other values demand a tenth more. cropResize2050 reads
  // the flag differently: there only 0 is the stricter case, at 105.
  const int percent = job.skinFlag == 1 ? 100 : 110;
  const auto nearest = [&](int index, int size) {
    // There is no half-pixel shift as in sourcePosition: at a step of 131072, pixel 1 takes source
    // 2, where the bilinear kernels blend 2 and 3. The cap keeps the index inside the crop.
    return std::min<int64_t>(int64_t{index} * job.step >> 16, size - 1);
  };
  for (int y = 0; y < job.gray.height; ++y) {
    const uint8_t* row = job.source.plane[0] + nearest(y, job.source.height) * job.source.pitch[0];
    for (int x = 0; x < job.gray.width; ++x) {
      const Rgb colour = layout.read(row, nearest(x, job.source.width));
      job.gray.at(x, y) = lumaOf(colour);
      if (isSkinRow(job, y) && x % 2 == 0) markSkin(job, x, y, redDominates(colour, percent));
    }
  }
}

// Chroma at half width, in planes of its own or as pairs in plane 1.
struct ChromaLayout {
  int uPlane, uOffset, vPlane, vOffset, spacing;
  int rowShift;  // 1 at half height
};

template <typename SkinTest>
void resampleLumaAndChroma(const Resampling& job, ChromaLayout layout, SkinTest mayBeSkin) {
  // Gray has to be complete before the loop below, because the skin test reads its luma from
  // there.
  cropResizeGray(job);
  const int width = job.source.width / 2;
  const int height = job.source.height >> layout.rowShift;
  // A crop one pixel wide, or one pixel high with halved rows, holds no whole chroma sample, and
  // the map stays as it was.
  if (job.skinMap.data == nullptr || width == 0 || height == 0) return;
  const Channel u = channelOf(job, layout.uPlane, layout.uOffset, layout.spacing);
  const Channel v = channelOf(job, layout.vPlane, layout.vOffset, layout.spacing);
  for (int y = 0; y < job.gray.height; y += 2) {
    // Halving a luma position gives the position on a half-size axis: 3.0 becomes 1.5. tapAt gets
    // the chroma size, so the clamp follows the chroma plane.
    const Tap row = tapAt(sourcePosition(y, job.step) >> layout.rowShift, height);
    for (int x = 0; x < job.gray.width; x += 2) {
      const Tap column = tapAt(sourcePosition(x, job.step) >> 1, width);
      markSkin(job, x, y, mayBeSkin(job.gray.at(x, y), {u.interpolate(column, row), v.interpolate(column, row)}));
    }
  }
}

void resampleWithWedge(const Resampling& job, ChromaLayout layout) {
  resampleLumaAndChroma(job, layout, [](int, Chroma chroma) { return inSkinWedge(chroma); });
}

struct FormatKernel {
  uint32_t format;
  int planes;
  void (*resample)(const Resampling&);
};

// `planes` is the number read when there is a skin map. The four-byte formats map to the
// nearest-neighbour kernels, so resampleByFormat does not run cropResizeBgrx or cropResizeRgbx.
constexpr FormatKernel kKernels[] = {
    {ZQ_COLOR_FMT_BGR24, 1, cropResize513}, {kFormatBgrx, 1, rgb32ToGray770},
    {kFormatRgbx, 1, rgb32ToGray773},       {ZQ_COLOR_FMT_YUYV, 1, cropResize1281},
    {ZQ_COLOR_FMT_I420, 3, cropResize1537}, {kFormatPlanar422, 3, cropResize1539},
    {ZQ_COLOR_FMT_NV12, 2, cropResize2049}, {ZQ_COLOR_FMT_NV21, 2, cropResize2050},
    {ZQ_COLOR_FMT_NV16, 2, cropResize2051},
};

}  // namespace

void cropResizeGray(const Resampling& job) {
  const Channel luma = channelOf(job, 0, 0, 1);
  resampleBilinear(job, [luma](int, int, Tap column, Tap row) { return luma.interpolate(column, row); });
}

void cropResize1281(const Resampling& job) {
  const Channel luma = channelOf(job, 0, 0, 2);
  const int last = job.source.width - 1;
  const int lastPair = job.source.width / 2 - 1;
  resampleBilinear(job, [&](int x, int y, Tap column, Tap row) {
    // Rows that test for skin stop interpolating one pixel earlier.
    if (isSkinRow(job, y) && column.first >= last - 1) column = {last, last, 0};
    if (isSkinPixel(job, x, y) && lastPair >= 0) {
      // Pixels 2 and 3 share pair 1, so blending returns it unchanged; pixels 3 and 4 blend pairs
      // 1 and 2 by the luma weight. At width 5, pixel 4 has no whole pair and falls back on pair
      // 1. At width 1, lastPair is -1 and the test is skipped.
      const Tap pairs{std::min(column.first / 2, lastPair), std::min(column.second / 2, lastPair), column.weight};
      const Chroma chroma{channelOf(job, 0, 1, 4).interpolate(pairs, row),
                          channelOf(job, 0, 3, 4).interpolate(pairs, row)};
      markSkin(job, x, y, inSkinWedge(chroma));
    }
    return luma.interpolate(column, row);
  });
}

// The pairs hold v first, hence offset 1 for u and 0 for v. The finished gray and the blended
// chroma are turned back into red, green and blue for the test.
void cropResize2050(const Resampling& job) {
  const int percent = job.skinFlag != 0 ? 100 : 105;
  resampleLumaAndChroma(job, {1, 1, 1, 0, 2, 1},
                        [percent](int luma, Chroma chroma) { return redDominates(rgbOf(luma, chroma), percent); });
}

void cropResize1537(const Resampling& job) { resampleWithWedge(job, {1, 0, 2, 0, 1, 1}); }
void cropResize1539(const Resampling& job) { resampleWithWedge(job, {1, 0, 2, 0, 1, 0}); }
void cropResize2049(const Resampling& job) { resampleWithWedge(job, {1, 0, 1, 1, 2, 1}); }
void cropResize2051(const Resampling& job) { resampleWithWedge(job, {1, 0, 1, 1, 2, 0}); }
void cropResize513(const Resampling& job) { resampleColour(job, kBgrLayout); }
void cropResizeBgrx(const Resampling& job) { resampleColour(job, kBgrxLayout); }
void cropResizeRgbx(const Resampling& job) { resampleColour(job, kRgbxLayout); }
void rgb32ToGray770(const Resampling& job) { resampleColourNearest(job, kBgrxLayout); }
void rgb32ToGray773(const Resampling& job) { resampleColourNearest(job, kRgbxLayout); }

bool resampleByFormat(const Resampling& job) {
  for (const auto& [format, planes, resample] : kKernels) {
    if (format != job.source.format) continue;
    // Gray needs plane 0 alone, so without a map an NV12 frame whose plane 1 is null still passes.
    const int planesRead = job.skinMap.data != nullptr ? planes : 1;
    if (std::count(job.source.plane, job.source.plane + planesRead, nullptr) > 0) return false;
    resample(job);
    return true;
  }
  return false;
}

}  // namespace zelvorin::face
