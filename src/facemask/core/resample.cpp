/*
 * Crops, shrinks and resizes images by walking over the destination and working out which source
 * samples belong to each pixel. Positions are fixed-point numbers: planar formats use steps in
 * 256ths and clamp every index, while the one-plane formats use steps in 65536ths and rely on an
 * area that lies inside the source. Bilinear mixing is kept for kBgr. The public functions check
 * their arguments and choose a path by format; the helpers in the unnamed namespace count on those
 * checks, above all on sizes that are not zero, since they divide by them.
 */
#include "facemask/core/resample.h"

#include <algorithm>

#include "facemask/core/point.h"
#include "facemask/core/ycc_layout.h"
#include "runtime/numeric.h"

namespace zelvorin::facemask {
namespace {

// The middle of the byte range, which stands for no colour in a chroma sample.
constexpr uint8_t kNeutralChroma = 128;

// Maps the indexes along one axis of a planar destination to those of its source.
struct Axis {
  // In source samples. It may lie outside the source, because sourceOf clamps.
  int origin = 0;
  // Source samples per destination sample, in 256ths: 384 is a step of 1.5.
  int64_t stepQ8 = 0;

  int sourceOf(int index, int sourceLength) const {
    // The 128 is half a sample and rounds to the nearest one: with a step of 384, index 1 gives
    // 512 >> 8 = 2. Rounding can pass the end, which the clamp catches: when 2 samples are
    // stretched to 4, the step is 128 and index 3 gives 2, clamped to 1.
    return clampToPixel(origin + ((128 + index * stepQ8) >> 8), sourceLength);
  }
  // Source and destination chroma are coarser by the same factor, so the step stays and only the
  // origin is divided: luma column 6 is chroma column 3 for blocks of 2.
  Axis ofChroma(int blockLength) const { return {origin / blockLength, stepQ8}; }
};

struct Size {
  int width = 0;
  int height = 0;

  bool empty() const { return width <= 0 || height <= 0; }
};

// The source row is fixed once per destination row. For an empty source sourceOf still returns 0,
// but that index is not read.
void sampleGrid(SampleGrid from, Size fromSize, SampleGrid to, Size toSize, Axis columns, Axis rows) {
  for (int y = 0; y < toSize.height; ++y) {
    const int sourceRow = rows.sourceOf(y, fromSize.height);
    for (int x = 0; x < toSize.width; ++x) {
      // A source of one row or column has no chroma.
      to.at(x, y) = fromSize.empty() ? kNeutralChroma : from.at(columns.sourceOf(x, fromSize.width), sourceRow);
    }
  }
}

// Samples the luma at full size, then both chroma grids with one shared pair of axes, so that Cb
// and Cr come from the same place. The layouts hide how each format stores its samples.
void samplePlanar(const FaceMaskImage& source, const FaceMaskImage& destination, Axis columns, Axis rows) {
  const YccLayout from = yccLayout(source, source.format);
  const YccLayout to = yccLayout(destination, destination.format);
  sampleGrid(from.luma, {source.width, source.height}, to.luma, {destination.width, destination.height}, columns, rows);

  // Chroma sizes round down: a 5 x 3 image with blocks two rows high has 2 x 1 chroma samples.
  const Size fromChroma{source.width / 2, source.height / from.blockHeight};
  const Size toChroma{destination.width / 2, destination.height / to.blockHeight};
  sampleGrid(from.cb, fromChroma, to.cb, toChroma, columns.ofChroma(2), rows.ofChroma(from.blockHeight));
  sampleGrid(from.cr, fromChroma, to.cr, toChroma, columns.ofChroma(2), rows.ofChroma(from.blockHeight));
}

// Going from 1920 to 1280 gives 98304, which is 1.5. As the quotient is rounded down, the last
// destination index times the step stays below the source length, so the packed samplers need no
// clamp.
int64_t stepQ16(int sourceLength, int destinationLength) { return (int64_t{sourceLength} << 16) / destinationLength; }

// Fills the destination from `area` of the source, starting at the pair that holds the area's first column.
void samplePacked422(const FaceMaskImage& source, const ImageRect& area, const FaceMaskImage& destination) {
  const int64_t stepX = stepQ16(area.width(), destination.width);
  const int64_t stepY = stepQ16(area.height(), destination.height);
  for (int y = 0; y < destination.height; ++y) {
    // A pair of pixels takes four bytes. A left side of 5 starts at byte 8, with the pair of
    // columns 4 and 5.
    const uint8_t* from = source.row(area.top + static_cast<int>((y * stepY) >> 16)) + 4 * (area.left / 2);
    uint8_t* to = destination.row(y);
    for (int pair = 0; pair < destination.width / 2; ++pair, to += 4) {
      // Positions of the two destination pixels, counted from the first pair. With a step of
      // 98304, pair 1 has them at 3 and 4.5.
      const int64_t first = 2 * pair * stepX;
      const int64_t second = first + stepX;
      to[0] = from[2 * (first >> 16)];
      // Each pixel has its own luma at byte 2n, but a pair shares its chroma, which is taken from
      // the source pair of the second pixel. Shifting by 17 instead of 16 also halves the
      // position: 4.5 falls in pair 2, so the chroma comes from bytes 9 and 11.
      to[1] = from[4 * (second >> 17) + 1];
      to[2] = from[2 * (second >> 16)];
      to[3] = from[4 * (second >> 17) + 3];
    }
  }
}

// Takes the pixel at or before each position and clamps nothing, so the caller must make sure that
// the origin and the last step stay inside the source.
void samplePacked24(const FaceMaskImage& source, Point origin, int64_t stepX, int64_t stepY,
                    const FaceMaskImage& destination) {
  for (int y = 0; y < destination.height; ++y) {
    const uint8_t* from = source.row(origin.y + static_cast<int>((y * stepY) >> 16)) + 3 * origin.x;
    uint8_t* to = destination.row(y);
    for (int x = 0; x < destination.width; ++x) std::copy_n(from + 3 * ((x * stepX) >> 16), 3, to + 3 * x);
  }
}

void samplePacked24(const FaceMaskImage& source, const ImageRect& area, const FaceMaskImage& destination) {
  samplePacked24(source, {area.left, area.top}, stepQ16(area.width(), destination.width),
                 stepQ16(area.height(), destination.height), destination);
}

int shrink(int64_t length, float scale) { return truncateTo(static_cast<float>(length) / scale); }

// The sides are subtracted in 64 bits, so extreme coordinates do not overflow. An inverted
// rectangle gives a negative size and is refused here, as is one that shrinks to nothing, such as
// 3 pixels at scale 4.
MaskStatus allocShrunk(MemHandle mem, MaskFormat format, const ImageRect& rect, float scale, FaceMaskImage* image) {
  const Size size{shrink(int64_t{rect.right} - rect.left, scale), shrink(int64_t{rect.bottom} - rect.top, scale)};
  if (size.empty()) return MaskStatus::kBadValue;
  return allocMaskImage(mem, image, format, size.width, size.height);
}

// The rectangle is not clipped. Where it sticks out of the image, the clamp in sourceOf repeats
// the edge samples.
MaskStatus cropScalePlanar(MemHandle mem, const FaceMaskImage& source, const ImageRect& rect, float scale,
                           FaceMaskImage* destination) {
  RETURN_IF_FAILED(allocShrunk(mem, source.format, rect, scale, destination));
  const bool startsOnBlock = source.format == MaskFormat::kNv21 || source.format == MaskFormat::kNv12;
  const Point corner{rect.left, rect.top};
  // These formats share chroma between 2 x 2 pixels, so the luma has to start on a whole block to
  // match the halved chroma origin: (7, 5) becomes (6, 4).
  const Point origin = startsOnBlock ? 2 * (corner / 2) : corner;
  // The step follows the scale and not the rounded size, and is cut to 256ths: 1.3 becomes 332,
  // about 1.297.
  const int64_t step = truncateTo<int64_t>(scale * 256);
  samplePlanar(source, *destination, {origin.x, step}, {origin.y, step});
  return MaskStatus::kOk;
}

// Shrinks the whole image before cutting, so pixels at the edge of the crop are mixed with their
// real neighbours outside it. The intermediate image is freed on every return.
MaskStatus cropScaleBgr(MemHandle mem, const FaceMaskImage& source, const ImageRect& rect, float scale,
                        FaceMaskImage* destination) {
  OwnedMaskImage shrunk(mem);
  RETURN_IF_FAILED(allocShrunk(mem, source.format, source.bounds(), scale, shrunk.get()));
  // A scale of at least 1 means the target is not larger than the source, a case in which this
  // call would succeed without writing.
  RETURN_IF_FAILED(resizeBgrBilinear(&source, shrunk.get()));
  // Each side is shrunk by itself, so the width can differ from that of the shrunk rectangle: 5 to
  // 8 at scale 2 becomes 2 to 4, two columns, though 3 / 2 gives one.
  const ImageRect area{shrink(rect.left, scale), shrink(rect.top, scale), shrink(rect.right, scale),
                       shrink(rect.bottom, scale)};
  return cropMaskImage(mem, shrunk.get(), &area, destination);
}

MaskStatus cropScalePacked(MemHandle mem, const FaceMaskImage& source, const ImageRect& rect, float scale,
                           FaceMaskImage* destination) {
  // The packed samplers do not clamp, so the rectangle is brought into the image first. If that
  // leaves it empty or inverted, allocShrunk refuses it.
  const ImageRect area = clampToImage(rect, source.width, source.height);
  RETURN_IF_FAILED(allocShrunk(mem, source.format, area, scale, destination));
  if (source.format == MaskFormat::kPacked422) {
    // The destination keeps the size of the full area, but sampling stops short of the last column
    // and row. For a full width of 640 at scale 2, 639 columns are spread over 320, a step of
    // 130867 instead of 131072.
    samplePacked422(source, clampToPixels(area, source.width, source.height), *destination);
  } else {
    samplePacked24(source, area, *destination);
  }
  return MaskStatus::kOk;
}

// Refusing empty images here protects the divisions by the destination's size in all the resizing
// code.
MaskStatus checkResize(const FaceMaskImage* source, const FaceMaskImage* destination) {
  if (source == nullptr || destination == nullptr) return MaskStatus::kNullArgument;
  if (source->format != destination->format || source->empty() || destination->empty()) return MaskStatus::kBadValue;
  return MaskStatus::kOk;
}

// Expects arguments that passed checkResize. A format that is neither kind succeeds with the
// destination untouched.
MaskStatus resizePacked(const FaceMaskImage* source, FaceMaskImage* destination) {
  if (source->format == MaskFormat::kPacked422) return resizePacked422Nearest(source, destination);
  return isPacked24(source->format) ? resizePacked24Nearest(source, destination) : MaskStatus::kOk;
}

// The two source samples of a destination index, and the share of the second in 256ths.
struct BilinearTap {
  int first;
  int second;
  int weight;

  BilinearTap(int index, int sourceLength, int destinationLength) {
    // Multiplies before dividing, so no rounding error builds up along the axis. From 5 samples to
    // 2, index 1 lies at 1280 / 2 = 640, which is sample 2 with a weight of 128.
    const int64_t position = index * (int64_t{sourceLength} << 8) / destinationLength;
    first = static_cast<int>(position >> 8);
    // At the last sample there is no next one, so it is mixed with itself.
    second = std::min(first + 1, sourceLength - 1);
    weight = static_cast<int>(position & 255);
  }
  // The weights add up to 256, so the result is 256 times too large. The caller removes that
  // factor after its last mix.
  int mix(int atFirst, int atSecond) const { return atFirst * (256 - weight) + atSecond * weight; }
};

}  // namespace

MaskStatus cropMaskImage(MemHandle mem, const FaceMaskImage* source, const ImageRect* rect,
                         FaceMaskImage* destination) {
  if (source == nullptr || rect == nullptr || destination == nullptr) return MaskStatus::kNullArgument;
  const bool paired = source->format == MaskFormat::kPacked422;
  if (!paired && !isPacked24(source->format)) return MaskStatus::kOk;

  const ImageRect area = paired ? wholePairs(*rect) : *rect;
  // Clipping changes any rectangle that sticks out, so an unchanged one lies inside. The test
  // follows the pairing because that can empty a rectangle: columns 4 to 5 become 4 to 4.
  if (area.empty() || clipTo(area, source->bounds()) != area) return MaskStatus::kBadValue;
  RETURN_IF_FAILED(allocMaskImage(mem, destination, source->format, area.width(), area.height()));
  const int pixelBytes = paired ? 2 : 3;
  // The planes are measured in bytes across, so columns 10 to 20 of a kBgr image are bytes 30 to
  // 60.
  copyPlane(source->bytes(0).crop({area.left * pixelBytes, area.top, area.right * pixelBytes, area.bottom}),
            destination->bytes(0));
  return MaskStatus::kOk;
}

MaskStatus cropScaleMaskImage(MemHandle mem, const FaceMaskImage* source, const ImageRect* rect,
                              FaceMaskImage* destination, float scale) {
  if (source == nullptr || rect == nullptr || destination == nullptr) return MaskStatus::kNullArgument;
  // Written as a negation so that a NaN scale, for which every comparison is false, is refused
  // too.
  if (!(scale >= 1) || source->empty()) return MaskStatus::kBadValue;
  if (isPlanar(source->format)) return cropScalePlanar(mem, *source, *rect, scale, destination);
  switch (source->format) {
    case MaskFormat::kBgr: return cropScaleBgr(mem, *source, *rect, scale, destination);
    case MaskFormat::kYcc:
    case MaskFormat::kPacked422: return cropScalePacked(mem, *source, *rect, scale, destination);
    default: return MaskStatus::kOk;
  }
}

MaskStatus resizeMaskImageNearest(MemHandle /*mem*/, const FaceMaskImage* source, FaceMaskImage* destination) {
  RETURN_IF_FAILED(checkResize(source, destination));
  if (!isPlanar(source->format)) return resizePacked(source, destination);
  samplePlanar(*source, *destination, {0, int64_t{source->width} * 256 / destination->width},
               {0, int64_t{source->height} * 256 / destination->height});
  return MaskStatus::kOk;
}

MaskStatus resizePacked422Nearest(const FaceMaskImage* source, FaceMaskImage* destination) {
  RETURN_IF_FAILED(checkResize(source, destination));
  if (source->format != MaskFormat::kPacked422) return MaskStatus::kUnsupportedFormat;
  samplePacked422(*source, source->bounds(), *destination);
  return MaskStatus::kOk;
}

MaskStatus resizePacked24Nearest(const FaceMaskImage* source, FaceMaskImage* destination) {
  RETURN_IF_FAILED(checkResize(source, destination));
  if (!isPacked24(source->format)) return MaskStatus::kUnsupportedFormat;
  // At equal sizes each pixel would map to itself, so a plain copy does.
  if (source->bounds() == destination->bounds()) return copyMaskImage(source, destination);
  samplePacked24(*source, source->bounds(), *destination);
  return MaskStatus::kOk;
}

MaskStatus resizeBgrBilinear(const FaceMaskImage* source, FaceMaskImage* destination) {
  RETURN_IF_FAILED(checkResize(source, destination));
  if (source->format != MaskFormat::kBgr || destination->width > source->width ||
      destination->height > source->height) {
    return MaskStatus::kOk;
  }
  for (int y = 0; y < destination->height; ++y) {
    const BilinearTap down(y, source->height, destination->height);
    const uint8_t* upper = source->row(down.first);
    const uint8_t* lower = source->row(down.second);
    for (int x = 0; x < destination->width; ++x) {
      const BilinearTap across(x, source->width, destination->width);
      for (int channel = 0; channel < 3; ++channel) {
        const int left = 3 * across.first + channel;
        const int right = 3 * across.second + channel;
        // Mixes along both rows first, then between them. The sum is at most 255 * 65536, which
        // fits an int.
        const int sum = down.mix(across.mix(upper[left], upper[right]), across.mix(lower[left], lower[right]));
        // Two mixes have multiplied by 256 * 256. Halfway between 100 and 200 in two equal rows,
        // the sum is 9830400, which gives 150.
        destination->row(y)[3 * x + channel] = static_cast<uint8_t>(sum >> 16);
      }
    }
  }
  return MaskStatus::kOk;
}

MaskStatus decimateMaskImage(MemHandle /*mem*/, const FaceMaskImage* source, FaceMaskImage* destination, int factorX,
                             int factorY) {
  RETURN_IF_FAILED(checkResize(source, destination));
  if (factorX < 1 || factorY < 1) return MaskStatus::kBadValue;
  if (!isPlanar(source->format)) return resizePacked(source, destination);
  if (destination->width <= source->width / factorX && destination->height <= source->height / factorY) {
    // With whole steps the rounding in sourceOf changes nothing: index 3 at factor 2 gives exactly
    // 6. A destination smaller than the limit gets the upper left part of the source.
    samplePlanar(*source, *destination, {0, int64_t{factorX} << 8}, {0, int64_t{factorY} << 8});
  }
  return MaskStatus::kOk;
}

MaskStatus decimateBgr(MemHandle mem, int64_t factor, const FaceMaskImage* source, FaceMaskImage* destination) {
  if (source == nullptr || destination == nullptr) return MaskStatus::kNullArgument;
  // The upper limit leaves at least one pixel on each axis, and also refuses an empty source.
  if (factor < 1 || factor > std::min(source->width, source->height)) return MaskStatus::kBadValue;
  if (!isPacked24(source->format)) return MaskStatus::kUnsupportedFormat;
  RETURN_IF_FAILED(allocMaskImage(mem, destination, MaskFormat::kBgr, static_cast<int>(source->width / factor),
                                  static_cast<int>(source->height / factor)));
  // Ten columns at factor 3 give three, taken from columns 0, 3 and 6. The size was rounded down,
  // so the last one lies inside the source.
  samplePacked24(*source, Point{}, factor << 16, factor << 16, *destination);
  return MaskStatus::kOk;
}

}  // namespace zelvorin::facemask
