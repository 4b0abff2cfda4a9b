/*
 * Builds image headers in an arena, with or without pixels of their own, and presents them as
 * matrix headers over the same pixels. Both creators go through placeHeader, and rowStepOf pads
 * the rows to whole 32-bit words. faceImageToMat tells images from matrices by their first word,
 * then derives the element type and the row step. No pixels are copied on the way.
 */
#include "face/image/face_image.h"

#include <array>

#include "runtime/numeric.h"

namespace zelvorin::face {
namespace {

// The top bit of a depth marks a signed type, and the remaining bits give the bits per value.
constexpr uint32_t kSignedDepth = 0x80000000;
// A row step with this value, like one of 0, stands for rows without padding.
constexpr int32_t kAutomaticStep = 0x7FFFFFFF;

// Matrix depths by bits / 4, plus 1 for a signed type.
constexpr std::array<int8_t, 32> depthTypeMap = {-1,      -1, kMatU8, kMatS8, -1, kMatS16, -1, -1,      kMatF32,
                                                 kMatS32, -1, -1,     -1,     -1, -1,      -1, kMatF64, kMatS64};

// Bytes of an element by matrix type.
constexpr std::array<uint32_t, 32> matElemSizeTable = {1, 1, 2, 4,  4,  8,  8,  0, 2, 2, 4, 8,  8,  16, 16, 0,
                                                       3, 3, 6, 12, 12, 24, 24, 0, 4, 4, 8, 16, 16, 32, 32, 0};

// Five pixels of three 8-bit channels take 120 bits, which round up to four words, or 16 bytes.
int32_t rowStepOf(int width, FaceDepth depth, int channels) {
  const uint32_t bitsPerValue = static_cast<uint32_t>(depth) & ~kSignedDepth;
  const uint32_t bits = static_cast<uint32_t>(channels) * static_cast<uint32_t>(width) * bitsPerValue;
  return static_cast<int32_t>(((bits + 31) >> 5) * 4);
}

uint32_t matrixTypeOf(const FaceImage& image) {
  const auto code = static_cast<uint32_t>(image.depth);
  // Unsigned 8-bit values give index 2 and signed ones give 3, next to each other in the map.
  const uint32_t index = ((code >> 2) & 63) + (code >> 31);
  const uint32_t depth = index < depthTypeMap.size() ? depthTypeMap[index] & 7u : kMatUnsupported;
  // The depth takes the low three bits and the channels minus 1 the two above, so four channels
  // are the most it can express. Three channels add 16, where the size table starts again at 3
  // bytes.
  return (depth + 8 * (static_cast<uint32_t>(image.channels) - 1)) & 31;
}

FaceImage* placeHeader(void* block, FaceSize size, FaceDepth depth, int channels, uint8_t* pixels) {
  return new (block) FaceImage{.width = size.width,
                               .height = size.height,
                               .depth = depth,
                               .channels = channels,
                               .rowStep = rowStepOf(size.width, depth, channels),
                               .pixels = pixels};
}

}  // namespace

FaceImage* createFaceImage(FaceSize size, FaceDepth depth, int channels, FaceArena& arena) {
  // The size is computed in 64 bits, so that a large image is rejected rather than wrapping round
  // to a small allocation.
  const int64_t bytes = int64_t{rowStepOf(size.width, depth, channels)} * size.height + kFaceImageHeaderBytes;
  if (size.width < 0 || size.height < 0 || bytes > INT32_MAX) return nullptr;
  auto* block = static_cast<uint8_t*>(faceArenaAlloc(static_cast<uint32_t>(bytes), arena));
  // Header and pixels share one block, with the pixels directly behind the header. They are not
  // cleared here.
  return block != nullptr ? placeHeader(block, size, depth, channels, block + kFaceImageHeaderBytes) : nullptr;
}

// The pixels stay the caller's and must outlive the header's use. Their rows must have the padded
// step that rowStepOf gives.
FaceImage* createFaceImageHeader(FaceSize size, FaceDepth depth, int channels, uint8_t* pixels, FaceArena& arena) {
  void* block = faceArenaAlloc(kFaceImageHeaderBytes, arena);
  return block != nullptr ? placeHeader(block, size, depth, channels, pixels) : nullptr;
}

// A matrix is passed through as it is, with `header` left untouched; an image is described in
// `header`. The channel of interest is set to 0 even when the result is null.
const FaceMat* faceImageToMat(const void* image, FaceMat* header, int32_t* channelOfInterest) {
  if (channelOfInterest != nullptr) *channelOfInterest = 0;
  if (image == nullptr || header == nullptr) return nullptr;
  const auto firstWord = loadUnaligned<uint32_t>(image);
  if ((firstWord & 0xFFFF0000) == FaceMat::kSignature) {
    const auto* matrix = static_cast<const FaceMat*>(image);
    return matrix->data != nullptr ? matrix : nullptr;
  }
  // An image is recognised by its first word, which must equal the header's size.
  if (firstWord != kFaceImageHeaderBytes) return nullptr;
  const auto& source = *static_cast<const FaceImage*>(image);
  if (source.pixels == nullptr) return nullptr;

  const uint32_t type = matrixTypeOf(source);
  const auto rowBytes = static_cast<int32_t>(static_cast<uint32_t>(source.width) * matElemSizeTable[type]);
  const bool singleRow = source.height == 1;
  const int32_t minimumStep = singleRow ? 0 : rowBytes;
  const bool automatic = source.rowStep == 0 || source.rowStep == kAutomaticStep;
  // Five pixels of 3 bytes need 15 but have a step of 16, so the matrix is not continuous; four
  // pixels fill their 12 exactly and it is. A single row gets step 0 and counts as continuous.
  const int32_t step = automatic || singleRow ? minimumStep : source.rowStep;
  *header = {.typeWord = FaceMat::kSignature | type | (step == minimumStep ? FaceMat::kContinuous : 0),
             .step = step,
             .data = source.pixels,
             .rows = source.height,
             .cols = source.width};
  return header;
}

FaceMat matrixOf(const FaceImage& image) {
  FaceMat header;
  // If the image has no pixels the conversion is refused, and the returned header keeps its
  // default values.
  faceImageToMat(&image, &header);
  return header;
}

}  // namespace zelvorin::face
