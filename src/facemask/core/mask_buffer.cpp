/*
 * Manages the memory of two kinds of 8-bit mask record. The allocators write the size first and
 * then get their rows from allocateRows, so a failure leaves a described mask with null data.
 */
#include "facemask/core/mask_buffer.h"

#include <algorithm>

#include "runtime/numeric.h"

namespace zelvorin::facemask {
namespace {

// Leaves `data` alone when there are no bytes to hold.
MaskStatus allocateRows(MemHandle mem, int64_t pitch, int64_t rows, uint8_t*& data) {
  if (pitch < 1 || rows < 1) return MaskStatus::kOk;
  if (pitch > INT32_MAX) return MaskStatus::kOutOfMemory;
  data = static_cast<uint8_t*>(allocateBlock(mem, rows, static_cast<size_t>(pitch)));
  return data != nullptr ? MaskStatus::kOk : MaskStatus::kOutOfMemory;
}

}  // namespace

MaskStatus allocMaskBuffer(MemHandle mem, MaskBuffer* buffer, int width, int height) {
  if (buffer == nullptr) return MaskStatus::kNullArgument;
  // Rounding up can pass the int range: width 2147483646 gives 2147483648. allocateRows sees this
  // exact value and refuses it, while the record holds a saturated one.
  const int64_t pitch = alignUp<int64_t>(std::max(width, 0), 4);
  *buffer = {nullptr, saturate<int32_t>(pitch), width, height};
  RETURN_IF_FAILED(allocateRows(mem, pitch, height, buffer->data));
  if (buffer->data != nullptr) std::fill_n(buffer->data, buffer->totalBytes(), kBackground);
  return MaskStatus::kOk;
}

MaskStatus copyMaskBuffer(MemHandle mem, const MaskBuffer* source, MaskBuffer* destination) {
  if (source == nullptr || destination == nullptr) return MaskStatus::kNullArgument;
  // Has to come before the free, which would otherwise release the source's own pixels. The
  // destination's size stays as it is.
  if (source->data != nullptr && source->data == destination->data) return MaskStatus::kOk;
  freeMaskBuffer(mem, destination);
  *destination = {nullptr, source->pitch, source->width, source->height};
  if (source->data == nullptr) return MaskStatus::kOk;
  // With the source's pitch taken over, one run of bytes copies rows and padding alike. On failure
  // the old pixels are already gone.
  RETURN_IF_FAILED(allocateRows(mem, source->pitch, source->height, destination->data));
  if (destination->data != nullptr) std::copy_n(source->data, source->totalBytes(), destination->data);
  return MaskStatus::kOk;
}

void freeMaskBuffer(MemHandle mem, MaskBuffer* buffer) {
  if (buffer != nullptr) freeBlock(mem, std::exchange(buffer->data, nullptr));
}

MaskStatus allocRegionBuffer(MemHandle mem, RegionBuffer* buffer, const ImageRect& rect) {
  if (buffer == nullptr) return MaskStatus::kNullArgument;
  // Widened before subtracting, since the difference can exceed an int. An inverted rectangle
  // keeps its negative size in the record but gets no pixels.
  const int64_t width = int64_t{rect.right} - rect.left;
  *buffer = {width, int64_t{rect.bottom} - rect.top, alignUp(std::max<int64_t>(width, 0), 4), nullptr, rect};
  return allocateRows(mem, buffer->pitch, buffer->height, buffer->data);
}

void freeRegionBuffer(MemHandle mem, RegionBuffer* buffer) {
  if (buffer == nullptr) return;
  freeBlock(mem, buffer->data);
  *buffer = {.rect = buffer->rect};
}

}  // namespace zelvorin::facemask
