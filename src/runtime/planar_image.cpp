/*
 * Computes the pitches and row counts of an image's planes, and creates or frees images on that
 * basis. One zeroed block holds the planes back to back, with slack after the last, and a separate
 * record holds the pointers into it. Both come from the same manager, which must be passed again
 * to free them.
 */
#include "runtime/planar_image.h"

#include "platform/memory_manager.h"
#include "runtime/format_layout.h"
#include "runtime/numeric.h"

namespace zelvorin::inline runtime {
namespace {

constexpr int kPitchAlignment = 4;
constexpr int kSlackBytes = 16;  // after the last plane

}  // namespace

Plane<uint8_t> PlanarImage::bytes(int index) const {
  const FormatLayout layout = layoutOf(format);
  if (index >= layout.planes) return {};
  return {plane[index], saturate<int>(layout.bytesOf(index, width)), layout.rowsOf(index, height), pitch[index]};
}

Status planeLayout(PlanarImage* image, int width, int height, uint32_t format, std::array<int, 3>& rows) {
  if (image == nullptr) return Status::kBadArgument;
  image->format = format;
  image->width = width;
  image->height = height;
  std::fill_n(image->pitch, rows.size(), 0);
  rows = {};

  const FormatLayout layout = layoutOf(format);
  if (layout.planes == 0) return Status::kUnsupported;
  if (width < 0 || height < 0) return Status::kBadArgument;
  for (int i = 0; i < layout.planes; ++i) {
    // Three bytes per pixel at width 638 make 1914 bytes, so the pitch is 1916.
    const int64_t pitch = alignUp(layout.bytesOf(i, width), kPitchAlignment);
    if (pitch > INT32_MAX) return Status::kOutOfMemory;
    image->pitch[i] = static_cast<int32_t>(pitch);
    rows[i] = layout.rowsOf(i, height);
  }
  return Status::kOk;
}

Status createPlanarImage(PlanarImage** image, int width, int height, uint32_t format, MemHandle mem) {
  *image = nullptr;
  // Owned frees the record on each early return below, and the caller's pointer stays null until
  // everything has succeeded.
  Owned<PlanarImage> record = makeOwned<PlanarImage>(mem);
  if (!record) return Status::kOutOfMemory;
  std::array<int, 3> rows;
  RETURN_IF_FAILED(planeLayout(record.get(), width, height, format, rows));

  std::array<int64_t, 3> offsets;
  int64_t size = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    offsets[i] = size;
    size += int64_t{rows[i]} * record->pitch[i];
    // Testing after each plane keeps the 64-bit sum from overflowing.
    if (static_cast<size_t>(size) > kMaxBlockBytes) return Status::kOutOfMemory;
  }
  size += kSlackBytes;
  auto* pixels = static_cast<uint8_t*>(allocateBlock(mem, size));
  if (pixels == nullptr) return Status::kOutOfMemory;
  MMemSet(pixels, 0, static_cast<size_t>(size));

  for (size_t i = 0; i < rows.size(); ++i) {
    // Plane 0 is set even when its pitch is 0, because freePlanarImage releases the block through
    // it.
    if (i == 0 || record->pitch[i] != 0) record->plane[i] = pixels + offsets[i];
  }
  *image = record.release();
  return Status::kOk;
}

void freePlanarImage(PlanarImage** image, MemHandle mem) {
  if (image == nullptr || *image == nullptr) return;
  // The pixels go first, as their address is in the record.
  freeBlock(mem, (*image)->plane[0]);
  destroyObject(mem, std::exchange(*image, nullptr));
}

}  // namespace zelvorin::inline runtime
