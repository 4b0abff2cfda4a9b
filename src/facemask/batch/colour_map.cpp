/*
 * Looks up how much the colour of each pixel resembles skin, on a reduced copy of the frame.
 * colourProbMap first settles the mask, whose size the image is then shrunk to, and fills it from
 * a table of colours; planar images go through packed 4:2:2 on the way. colourProbMapSmoothed runs
 * it and blends the result with the map that the engine keeps between calls.
 */
#include "facemask/batch/colour_map.h"

#include "facemask/batch/merging.h"
#include "facemask/batch/skin_table.h"
#include "facemask/core/colour_convert.h"
#include "facemask/core/resample.h"
#include "facemask/engine_context.h"
#include "facemask/ops/pixels.h"
#include "runtime/numeric.h"

namespace zelvorin::facemask {
namespace {

constexpr int64_t kMaxOwnMapPixels = 512 * 512;

MaskStatus prepareMap(FaceMaskEngine& engine, const FaceMaskImage& image, MaskBuffer& mask) {
  if (mask.data != nullptr) {
    return mask.pitch == alignUp<int64_t>(mask.width, 4) ? checkCallerMask(image, mask) : MaskStatus::kBadMask;
  }
  if (image.empty()) return MaskStatus::kBadValue;
  // 1920 x 1080 is 2073600 pixels. A factor of 2 leaves 518400, still too many, and 3 leaves
  // 230400, so the map is 640 x 360.
  int factor = 1;
  while (int64_t{image.width} * image.height / (int64_t{factor} * factor) > kMaxOwnMapPixels) ++factor;
  return allocOwnMask(engine, image.width / factor, image.height / factor, mask);
}

// Chroma comes in blocks of two, so an odd last row or column has none of its own.
void repeatIntoOddEnds(Plane<uint8_t> map) {
  if (map.height % 2 == 1 && map.height > 1) std::copy_n(map.row(map.height - 2), map.width, map.row(map.height - 1));
  if (map.width % 2 == 0 || map.width == 1) return;
  for (int y = 0; y < map.height; ++y) map.at(map.width - 1, y) = map.at(map.width - 2, y);
}

}  // namespace

MaskStatus colourProbMap(FaceMaskEngine* engine, const FaceMaskImage* image, MaskBuffer* mask) {
  if (engine == nullptr || image == nullptr || mask == nullptr) return MaskStatus::kNullArgument;
  if (!isFrameFormat(image->format) && image->format != MaskFormat::kYcc) return MaskStatus::kUnsupportedFormat;
  RETURN_IF_FAILED(prepareMap(*engine, *image, *mask));
  // When a later step fails, the mask holds background and not old data.
  std::fill_n(mask->data, mask->totalBytes(), kBackground);

  const MemHandle mem = engine->mem;
  OwnedMaskImage small(mem);
  RETURN_IF_FAILED(allocMaskImage(mem, small.get(), image->format, mask->width, mask->height));
  RETURN_IF_FAILED(resizeMaskImageNearest(mem, image, small.get()));
  OwnedMaskImage packed(mem);
  if (isPlanar(image->format)) RETURN_IF_FAILED(convertIntoNewImage(mem, *small, MaskFormat::kPacked422, *packed));
  const Plane<uint8_t> map = mask->plane();
  forEachColour(isPlanar(image->format) ? *packed : *small,
                [&](int x, int y, Colour colour) { map.at(x, y) = colourProbLut[colourLutIndex(colour)]; });
  repeatIntoOddEnds(map);
  return MaskStatus::kOk;
}

MaskStatus colourProbMapSmoothed(FaceMaskEngine* engine, const FaceMaskImage* image, MaskBuffer* mask) {
  // A null image goes on to colourProbMap, which reports it.
  if (image != nullptr && !isFrameFormat(image->format)) return MaskStatus::kUnsupportedFormat;
  RETURN_IF_FAILED(colourProbMap(engine, image, mask));
  MaskBuffer& previous = engine->previousColourMap;
  // The first map is returned as it is, with a copy kept for the next call.
  if (previous.data == nullptr) return copyMaskBuffer(engine->mem, mask, &previous);
  if (sameSize(previous, *mask)) {
    blendMasksTemporal(previous.data, *mask);
  } else {
    // This map stays unblended and is not kept, so the next call has nothing to blend with and
    // keeps its own.
    freeMaskBuffer(engine->mem, &previous);
  }
  return MaskStatus::kOk;
}

}  // namespace zelvorin::facemask
