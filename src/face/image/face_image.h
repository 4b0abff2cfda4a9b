// The detector's image header, and the matrix header that the integral builders and the cascades derive from it.
#pragma once

#include <cstdint>

#include "face/memory/face_arena.h"
#include "runtime/plane.h"

namespace zelvorin::face {

struct FaceSize {
  int32_t width = 0;
  int32_t height = 0;
};

struct FacePoint {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const FacePoint&) const = default;
};

// The bits of a value, with bit 31 set for signed integers.
enum class FaceDepth : uint32_t {
  kU8 = 8,
  kS8 = 0x80000008,
  kS16 = 0x80000010,
  kS32 = 0x80000020,
  kF32 = 32,
  kF64 = 64,
  kS64 = 0x80000040,
};

constexpr int32_t kFaceImageHeaderBytes = 32;

// Headers live in an arena, which aligns to 4 bytes only.
#pragma pack(push, 4)
struct FaceImage {
  int32_t headerSize = kFaceImageHeaderBytes;  // tells an image from a FaceMat
  int32_t width = 0;
  int32_t height = 0;
  FaceDepth depth = FaceDepth::kU8;
  int32_t channels = 1;
  int32_t rowStep = 0;  // bytes
  uint8_t* pixels = nullptr;

  template <typename T = uint8_t>
  Plane<T> view() const {
    return {reinterpret_cast<T*>(pixels), width, height, rowStep / static_cast<int>(sizeof(T))};
  }
};
#pragma pack(pop)
static_assert(sizeof(FaceImage) <= kFaceImageHeaderBytes);

// The type of a one-channel matrix; each further channel adds 8. These are not the toolkit's depth numbers.
enum FaceMatDepth : uint32_t { kMatU8, kMatS8, kMatS16, kMatS32, kMatF32, kMatF64, kMatS64, kMatUnsupported };

struct FaceMat {
  static constexpr uint32_t kSignature = 0x42420000;
  static constexpr uint32_t kContinuous = 0x200;

  uint32_t typeWord = 0;
  int32_t step = 0;  // bytes; 0 for a single row
  uint64_t reserved = 0;
  uint8_t* data = nullptr;
  int32_t rows = 0;
  int32_t cols = 0;

  uint32_t type() const { return typeWord & 31; }
};

// An image with uninitialised pixels whose rows are whole 32-bit words. Null when memory runs out.
FaceImage* createFaceImage(FaceSize size, FaceDepth depth, int channels, FaceArena& arena);

// The same over pixels that are owned elsewhere.
FaceImage* createFaceImageHeader(FaceSize size, FaceDepth depth, int channels, uint8_t* pixels, FaceArena& arena);

// Describes a FaceImage in `header` and returns that; a FaceMat is returned as it is. Null for anything else, and for
// an image without pixels. The channel of interest is always 0: all of them.
const FaceMat* faceImageToMat(const void* image, FaceMat* header, int32_t* channelOfInterest = nullptr);

// The matrix of an image, with null data when it has none.
FaceMat matrixOf(const FaceImage& image);

}  // namespace zelvorin::face
