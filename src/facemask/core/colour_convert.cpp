/*
 * Converts pixels through two generic loops, encode from B, G, R and decode back to it, which
 * reach the luma and chroma samples of a format through a YccLayout. The public kernels only
 * choose the layout and the way chroma is averaged, while repack moves samples between two layouts
 * without any colour arithmetic. The blocked format has no single layout, so its kernels run the
 * same loops once for each strip of eight columns. convertMaskImage picks a path by the two
 * formats and is the entry that checks its arguments; the kernels check no sizes or formats.
 */
#include "facemask/core/colour_convert.h"

#include "facemask/core/ycc_layout.h"
#include "runtime/numeric.h"

namespace zelvorin::facemask {
namespace {

constexpr int kShift = 15;
constexpr int kHalf = 1 << (kShift - 1);
// Encode gathers a block in an array of this size, so a layout with blocks larger than two by two
// would overrun it.
constexpr int kMaxBlockPixels = 4;

// How the pixels of a block arrive at one chroma sample. The two round differently.
enum class ChromaMean {
  kOfSamples,  // each pixel's chroma is rounded and clamped first
  kOfTerms,
};

// The weights add up to 32769, one more than 1 << kShift. White still gives 255, as 255 * 32769
// plus the half, shifted down, is 255.
int lumaTerm(Colour bgr) { return 9798 * bgr.c2 + 19235 * bgr.c1 + 3736 * bgr.c0; }
uint8_t lumaOf(Colour bgr) { return clampToByte((lumaTerm(bgr) + kHalf) >> kShift); }
// The luma keeps 7 of its 15 fraction bits, which matches 128 times the blue and keeps the product
// within 32 bits. The result has 15 fraction bits again. For a grey of value g the luma term
// shifts to exactly 128 * g, so the difference is 0 and the chroma is neutral.
int cbTerm(Colour bgr) { return ((128 * bgr.c0 - (lumaTerm(bgr) >> 8)) * 18492) >> 7; }
int crTerm(Colour bgr) { return ((128 * bgr.c2 - (lumaTerm(bgr) >> 8)) * 23372) >> 7; }

// The chroma of a block of 1, 2 or 4 pixels.
uint8_t chromaOf(const Colour* pixels, int count, int (*term)(Colour), ChromaMean mean) {
  const auto sample = [](int terms, int halvings) {
    return clampToByte(((terms + (kHalf << halvings)) >> (kShift + halvings)) + 128);
  };
  // This is the logarithm of the count for 1, 2 and 4 only; other counts would be divided wrongly.
  const int halvings = count / 2;
  int sum = 0;
  for (int i = 0; i < count; ++i) sum += mean == ChromaMean::kOfTerms ? term(pixels[i]) : sample(term(pixels[i]), 0);
  // Two pixels with terms of 16384 and 0 show the difference. As samples they round to 129 and
  // 128, whose mean rounds up to 129. As terms they add up to a quarter step on average, which
  // rounds to 128.
  return mean == ChromaMean::kOfTerms ? sample(sum, halvings) : static_cast<uint8_t>((sum + count / 2) >> halvings);
}

Colour bgrOf(Colour ycc) {
  // The half is added once here and so rounds all three channels. Neutral chroma returns the luma
  // in each channel, and strong chroma can leave the byte range, hence the clamps.
  const int luma = (ycc.c0 << kShift) + kHalf;
  const int cb = ycc.c1 - 128;
  const int cr = ycc.c2 - 128;
  return {clampToByte((luma + 58065 * cb) >> kShift), clampToByte((luma - 11277 * cb - 23401 * cr) >> kShift),
          clampToByte((luma + 45941 * cr) >> kShift)};
}

// The casts do not clamp, so the colour must already lie within 0 to 255, as bgrOf ensures.
void storeColour(Colour colour, uint8_t* row, int x) {
  row[3 * x] = static_cast<uint8_t>(colour.c0);
  row[3 * x + 1] = static_cast<uint8_t>(colour.c1);
  row[3 * x + 2] = static_cast<uint8_t>(colour.c2);
}

void encode(const FaceMaskImage& bgr, const YccLayout& to, ChromaMean mean = ChromaMean::kOfSamples) {
  for (int row = 0; row < bgr.height / to.blockHeight; ++row) {
    for (int column = 0; column < bgr.width / to.blockWidth; ++column) {
      Colour pixels[kMaxBlockPixels];
      int count = 0;
      for (int y = row * to.blockHeight; y < (row + 1) * to.blockHeight; ++y) {
        for (int x = column * to.blockWidth; x < (column + 1) * to.blockWidth; ++x) {
          pixels[count] = colourAt24(bgr.row(y), x);
          to.luma.at(x, y) = lumaOf(pixels[count++]);
        }
      }
      to.cb.at(column, row) = chromaOf(pixels, count, cbTerm, mean);
      to.cr.at(column, row) = chromaOf(pixels, count, crTerm, mean);
    }
  }
}

// Runs from the last block to the first, so that an image can grow over its own source.
void decode(const YccLayout& from, const ImageRect& size, const FaceMaskImage& bgr) {
  // A packed pair at column 1 is read from bytes 4 to 7 and written to bytes 6 to 11. Going
  // backwards, such writes hit only source bytes that are already used; going forwards, they would
  // destroy the next pair.
  for (int y = size.height() / from.blockHeight * from.blockHeight - 1; y >= 0; --y) {
    for (int column = size.width() / from.blockWidth - 1; column >= 0; --column) {
      // Both are fetched before the pixel loop, because in place the loop may overwrite them.
      const int cb = from.cb.at(column, y / from.blockHeight);
      const int cr = from.cr.at(column, y / from.blockHeight);
      for (int x = (column + 1) * from.blockWidth - 1; x >= column * from.blockWidth; --x) {
        storeColour(bgrOf({from.luma.at(x, y), cb, cr}), bgr.row(y), x);
      }
    }
  }
}

// The format is a parameter because the kernels do not rely on the one in the record.
void decode(const FaceMaskImage& source, MaskFormat format, const FaceMaskImage& bgr) {
  decode(yccLayout(source, format), source.bounds(), bgr);
}

// From a layout whose chroma covers two columns to kPacked422 or kYcc.
void repack(const FaceMaskImage& source, const FaceMaskImage& destination) {
  const YccLayout from = yccLayout(source, source.format);
  const YccLayout to = yccLayout(destination, destination.format);
  const int pixels = source.width / 2 * 2;
  // A destination with chroma for each pixel repeats every source sample: columns 4 and 5 both
  // take sample 2. Rows repeat likewise through chromaRow when the source's blocks are two rows
  // high.
  const int chromaShift = to.blockWidth == 2 ? 0 : 1;
  for (int y = 0; y < source.height / from.blockHeight * from.blockHeight; ++y) {
    const int chromaRow = y / from.blockHeight;
    for (int x = 0; x < pixels; ++x) to.luma.at(x, y) = from.luma.at(x, y);
    for (int x = 0; x < pixels / to.blockWidth; ++x) {
      to.cb.at(x, y) = from.cb.at(x >> chromaShift, chromaRow);
      to.cr.at(x, y) = from.cr.at(x >> chromaShift, chromaRow);
    }
  }
}

// The blocked layout is a row of small planar images.
constexpr int kBlock422Pixels = 8;

YccLayout block422Layout(const FaceMaskImage& image, int block) {
  // Block 2, for example, has its luma at byte 32, its Cb at 40 and its Cr at 44 of each row.
  const auto grid = [&](int offset) { return SampleGrid{image.plane[0], image.pitch[0], 1, 16 * block + offset}; };
  return {grid(0), grid(8), grid(12), 2, 1};
}

// A view into the caller's pixels, which owns nothing. It keeps the full pitch, so its rows stay
// those of the whole image.
FaceMaskImage bgrStrip(const FaceMaskImage& bgr, int block, int height) {
  return {MaskFormat::kBgr, kBlock422Pixels, height, {bgr.plane[0] + 3 * kBlock422Pixels * block}, {bgr.pitch[0]}};
}

}  // namespace

MaskStatus convertMaskImage(const FaceMaskImage* source, FaceMaskImage* destination) {
  using enum MaskFormat;
  if (source == nullptr || destination == nullptr) return MaskStatus::kNullArgument;
  if (source->bounds() != destination->bounds()) return MaskStatus::kBadValue;
  const MaskFormat from = source->format;
  const MaskFormat to = destination->format;
  // Equal formats leave here, so the branches below always see two different ones.
  if (from == to) return copyMaskImage(source, destination);

  if (from == kBgr && (to == kYcc || to == kPacked422)) {
    encode(*source, yccLayout(*destination, to));
  } else if (to == kBgr && (from == kYcc || from == kPacked422)) {
    decode(*source, from, *destination);
  } else if ((to == kPacked422 && isPlanar(from)) ||
             (to == kYcc && (from == kPacked422 || from == kNv21 || from == kNv12))) {
    repack(*source, *destination);
  }
  return MaskStatus::kOk;
}

MaskStatus convertIntoNewImage(MemHandle mem, const FaceMaskImage& source, MaskFormat format,
                               FaceMaskImage& converted) {
  RETURN_IF_FAILED(allocMaskImage(mem, &converted, format, source.width, source.height));
  return convertMaskImage(&source, &converted);
}

void bgrToYcc(const FaceMaskImage& source, const FaceMaskImage& destination) {
  encode(source, yccLayout(destination, MaskFormat::kYcc));
}

void yccToBgr(const FaceMaskImage& source, const FaceMaskImage& destination) {
  decode(source, MaskFormat::kYcc, destination);
}

void bgrToPacked422(const FaceMaskImage& source, const FaceMaskImage& destination) {
  encode(source, yccLayout(destination, MaskFormat::kPacked422));
}

void packed422ToBgr(const FaceMaskImage& source, const FaceMaskImage& destination) {
  decode(source, MaskFormat::kPacked422, destination);
}

// Averages the terms, whereas bgrToPlanar420 averages rounded samples, so the two can give
// slightly different chroma for the same pixels.
void bgrToNv12(const FaceMaskImage& source, const FaceMaskImage& destination) {
  encode(source, yccLayout(destination, MaskFormat::kNv12), ChromaMean::kOfTerms);
}

void nv12ToBgr(const FaceMaskImage& source, const FaceMaskImage& destination) {
  decode(source, MaskFormat::kNv12, destination);
}

void bgrToNv21(const FaceMaskImage& source, const FaceMaskImage& destination) {
  encode(source, yccLayout(destination, MaskFormat::kNv21), ChromaMean::kOfTerms);
}

void nv21ToBgr(const FaceMaskImage& source, const FaceMaskImage& destination) {
  decode(source, MaskFormat::kNv21, destination);
}

void bgrToSemi422(const FaceMaskImage& source, const FaceMaskImage& destination) {
  encode(source, yccLayout(destination, MaskFormat::kSemi422));
}

void semi422ToBgr(const FaceMaskImage& source, const FaceMaskImage& destination) {
  decode(source, MaskFormat::kSemi422, destination);
}

void bgrToPlanar422(const FaceMaskImage& source, const FaceMaskImage& destination) {
  encode(source, yccLayout(destination, MaskFormat::kPlanar422));
}

void bgrToPlanar420(const FaceMaskImage& source, const FaceMaskImage& destination) {
  encode(source, yccLayout(destination, MaskFormat::kPlanar420));
}

void planar420ToBgr(const FaceMaskImage& source, const FaceMaskImage& destination) {
  decode(source, MaskFormat::kPlanar420, destination);
}

void bgrToPlanar444(const FaceMaskImage& source, const FaceMaskImage& destination) {
  encode(source, planar444Layout(destination));
}

void planar444ToBgr(const FaceMaskImage& source, const FaceMaskImage& destination) {
  decode(planar444Layout(source), source.bounds(), destination);
}

void bgrToBlock422(const FaceMaskImage& source, const FaceMaskImage& destination) {
  if (source.empty()) return;
  // Only whole strips are converted: with a width of 20, the last 4 columns stay unwritten.
  for (int block = 0; block < source.width / kBlock422Pixels; ++block) {
    encode(bgrStrip(source, block, source.height), block422Layout(destination, block), ChromaMean::kOfTerms);
  }
}

void block422ToBgr(const FaceMaskImage& source, const FaceMaskImage& destination) {
  if (source.empty()) return;
  for (int block = 0; block < source.width / kBlock422Pixels; ++block) {
    const FaceMaskImage strip = bgrStrip(destination, block, source.height);
    decode(block422Layout(source, block), strip.bounds(), strip);
  }
}

uint32_t yccToRgbPixel(uint32_t ycc) {
  const Colour bgr = bgrOf(unpackColour(ycc));
  // Red and blue change places because bgrOf returns blue first. Neutral input 0xFF8080 becomes
  // 0xFFFFFF.
  return packColour({bgr.c2, bgr.c1, bgr.c0});
}

void rgbToGray(const FaceMaskImage& source, const FaceMaskImage& destination) {
  for (int y = 0; y < source.height; ++y) {
    for (int x = 0; x < source.width; ++x) {
      const Colour rgb = colourAt24(source.row(y), x);
      // Swapped because lumaOf expects blue first. Pure red gives 76 this way; unswapped, it would
      // get the weight of blue and give 29.
      destination.row(y)[x] = lumaOf({rgb.c2, rgb.c1, rgb.c0});
    }
  }
}

}  // namespace zelvorin::facemask
