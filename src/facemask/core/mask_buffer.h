// Plain 8-bit masks.
#pragma once

#include <cstdint>

#include "facemask/core/owned_record.h"
#include "facemask/core/status.h"
#include "runtime/plane.h"

namespace zelvorin::facemask {

// Mask values. Those in between are soft likelihoods of face.
constexpr uint8_t kFace = 255;
constexpr uint8_t kBackground = 0;
constexpr uint8_t kUndecided = 128;  // in a trimap

// The mask that the caller receives, over its own memory or over that of allocMaskBuffer.
struct MaskBuffer {
  uint8_t* data = nullptr;  // pitch * height bytes
  int32_t pitch = 0;
  int32_t width = 0;
  int32_t height = 0;

  constexpr int64_t totalBytes() const { return int64_t{pitch} * height; }
  constexpr Plane<uint8_t> plane() const { return {data, width, height, pitch}; }
};

// Overwrites the record with a zeroed mask whose pitch is a multiple of 4. A mask without pixels has no data.
MaskStatus allocMaskBuffer(MemHandle mem, MaskBuffer* buffer, int width, int height);
// Frees the data of the destination and gives it a copy of the source's.
MaskStatus copyMaskBuffer(MemHandle mem, const MaskBuffer* source, MaskBuffer* destination);
// The size stays. A null record is ignored.
void freeMaskBuffer(MemHandle mem, MaskBuffer* buffer);

using OwnedMaskBuffer = OwnedRecord<MaskBuffer, freeMaskBuffer>;

// A mask that remembers the rectangle it was made for.
struct RegionBuffer {
  int64_t width = 0;
  int64_t height = 0;
  int64_t pitch = 0;
  uint8_t* data = nullptr;
  ImageRect rect;
};

// Overwrites the record. The pixels are uninitialised; an empty rectangle has none.
MaskStatus allocRegionBuffer(MemHandle mem, RegionBuffer* buffer, const ImageRect& rect);
// Only the rectangle stays. A null record is ignored.
void freeRegionBuffer(MemHandle mem, RegionBuffer* buffer);

}  // namespace zelvorin::facemask
