/*
 * Copies pixels between two images, splitting the work by plane and then by row. The rectangle
 * copies pair each image with its rectangle in a Window, and checkWindows must pass before a
 * Window's bytes are used. Plain copies then go through copyBytes, which may share a large plane
 * out in bands; copyReordered serves the cases where a shift by an odd number of columns would put
 * a chroma byte into the other component's slot. The copy around a hole clips its rectangles
 * instead and touches luma alone.
 */
#include "runtime/image_copy.h"

#include <array>
#include <functional>

#include "platform/memory_manager.h"
#include "runtime/bands.h"
#include "runtime/format_layout.h"

namespace zelvorin::inline runtime {
namespace {

// The two-byte formats whose byte roles are known: luma comes first in the lower two, chroma in the upper two.
constexpr uint32_t kLastLumaFirstFormat = 0x502;
constexpr uint32_t kLastChromaFirstFormat = 0x504;

// An image and a rectangle of it.
struct Window {
  const PlanarImage* image;
  ImageRect rect;

  bool inside() const {
    return 0 <= rect.left && rect.left <= rect.right && rect.right <= image->width && 0 <= rect.top &&
           rect.top <= rect.bottom && rect.bottom <= image->height;
  }

  // The rectangle's bytes in one plane.
  Plane<uint8_t> bytes(int plane) const {
    const FormatLayout layout = layoutOf(image->format);
    const Plane<uint8_t> whole = image->bytes(plane);
    const int width = static_cast<int>(layout.bytesOf(plane, rect.width()));
    const int height = layout.rowsOf(plane, rect.height());
    if (width <= 0 || height <= 0) return {};
    // Position and size are divided separately, each rounding down. In format 0x801 a rectangle at
    // left 3, top 5 starts in plane 1 at row 5 / 2 = 2, byte 3.
    return {whole.row(layout.rowsOf(plane, rect.top)) + layout.bytesOf(plane, rect.left), width, height, whole.stride};
  }
};

Window windowOf(const PlanarImage* image, const ImageRect* rect) {
  if (image == nullptr) return {};
  return {image, rect != nullptr ? *rect : image->bounds()};
}

Status checkWindows(const Window& to, const Window& from) {
  // The null tests come first because inside() reads the image.
  if (to.image == nullptr || from.image == nullptr || to.image->format != from.image->format || !to.inside() ||
      !from.inside() || to.rect.width() != from.rect.width() || to.rect.height() != from.rect.height()) {
    return Status::kBadArgument;
  }
  return layoutOf(to.image->format).planes != 0 ? Status::kOk : Status::kUnsupported;
}

void copyRows(Plane<const uint8_t> from, Plane<uint8_t> to, RowRange rows) {
  const auto width = static_cast<size_t>(to.width);
  // Without padding in either plane the rows form one run of bytes. Otherwise they are copied
  // singly, which leaves the destination's padding as it was.
  if (to.stride == to.width && from.stride == to.width) {
    MMemCpy(to.row(rows.begin), from.row(rows.begin), width * static_cast<size_t>(rows.size()));
    return;
  }
  for (int y = rows.begin; y < rows.end; ++y) MMemCpy(to.row(y), from.row(y), width);
}

// std::less_equal orders pointers even into different blocks, where the built-in operator promises
// nothing. With a negative stride the last row would not end the plane, so such planes never count
// as disjoint.
bool liesBefore(Plane<const uint8_t> a, Plane<const uint8_t> b) {
  return a.stride > 0 && b.stride > 0 && std::less_equal()(a.row(a.height - 1) + a.width, b.data);
}

void copyBytes(Plane<const uint8_t> from, Plane<uint8_t> to) {
  // One processor alone does not fill the memory bus.
  constexpr int64_t kLeastSharedBytes = 1 << 20;
  if (to.empty() || (to.data == from.data && to.stride == from.stride)) return;
  // Bands need disjoint planes, or one band could overwrite rows that another has yet to read. By
  // size, 1920 x 1080 bytes are enough to share, 1280 x 720 are not.
  if (int64_t{to.width} * to.height >= kLeastSharedBytes && (liesBefore(from, to) || liesBefore(to, from))) {
    runBands(to.rows(), [&](RowRange band) { copyRows(from, to, band); });
  } else {
    copyRows(from, to, to.rows());
  }
}

// Fills each group of kGroup destination bytes from the source bytes at `offsets`. A row of `from` has `readable`
// bytes left; a destination byte whose source lies beyond them keeps its value.
template <size_t kGroup>
void copyReordered(Plane<const uint8_t> from, Plane<uint8_t> to, const std::array<int, kGroup>& offsets, int readable) {
  constexpr int kStep = kGroup;
  for (int y = 0; y < to.height; ++y) {
    const uint8_t* source = from.row(y);
    uint8_t* destination = to.row(y);
    int x = 0;
    for (; x + kStep <= to.width; x += kStep) {
      for (int k = 0; k < kStep; ++k) destination[x + k] = source[x + offsets[k]];
    }
    // The last, partial group may ask for a byte past the source row. With offsets {0, 3, 2, 1}
    // and one pixel left, byte 1 wants source byte 3; if the row ends after 2 bytes, it is left
    // alone.
    for (int k = 0; k < kStep && x + k < to.width; ++k) {
      if (x + offsets[k] < readable) destination[x + k] = source[x + offsets[k]];
    }
  }
}

bool isOdd(int value) { return (value & 1) != 0; }

void copyPackedPairsKeepingRoles(const Window& to, const Window& from) {
  using Offsets = std::array<int, 4>;
  const bool lumaFirst = to.image->format <= kLastLumaFirstFormat;
  // Called only when the left edges differ in parity. Luma moves straight across, while each
  // chroma byte comes from the slot of its own kind in a neighbouring pixel. Negative offsets
  // occur only for an even destination edge; the source edge is then odd, hence at least 1, so the
  // pixel before it exists.
  const Offsets offsets = isOdd(to.rect.left) ? (lumaFirst ? Offsets{0, 3, 2, 1} : Offsets{2, 1, 0, 3})
                                              : (lumaFirst ? Offsets{0, -1, 2, 1} : Offsets{-2, 1, 0, 3});
  copyReordered(from.bytes(0), to.bytes(0), offsets, 2 * (from.image->width - from.rect.left));
}

void copyChromaKeepingRoles(Window to, Window from, int plane) {
  // Subsampled chroma of the destination starts at its next even pixel, that of the source at its previous one.
  const FormatLayout layout = layoutOf(to.image->format);
  // The windows are copies, so moving an edge here does not affect the next plane. With a column
  // divisor of 2, destination left 3 becomes 4 and starts at chroma byte 2, while source left 5
  // also gives 5 / 2 = 2. The copy takes its extent from the destination, which this may leave
  // empty.
  if (layout.chromaRowDivisor == 2) to.rect.top += to.rect.top & 1;
  if (layout.chromaColumnDivisor == 2) to.rect.left += to.rect.left & 1;

  const bool slotsDiffer = layout.planes == 2 && isOdd(to.rect.left) != isOdd(from.rect.left);
  // An odd destination edge starts on the second byte of a chroma pair and an even source edge on
  // the first, so the bytes are swapped in twos.
  if (slotsDiffer && isOdd(to.rect.left)) {
    copyReordered(from.bytes(plane), to.bytes(plane), std::array{1, 0}, from.image->width - from.rect.left);
    return;
  }
  // Here the source edge is odd and the destination edge even. One step back puts both on the
  // first byte of a pair, and a plain copy will do.
  if (slotsDiffer) --from.rect.left;
  copyBytes(from.bytes(plane), to.bytes(plane));
}

// Whether a whole-image copy goes by the pitches, and so lets the sizes differ.
bool rowsLineUp(const PlanarImage& dst, const PlanarImage& src) {
  if (dst.format == ZQ_COLOR_FMT_GRAY) return dst.pitch[0] <= src.pitch[0];
  return isNv12OrNv21(dst.format) && dst.height == src.height && dst.pitch[0] == src.pitch[0] &&
         dst.pitch[1] == src.pitch[1];
}

}  // namespace

Status copyPlanarImage(const PlanarImage* dst, const PlanarImage* src) {
  if (dst == nullptr || src == nullptr) return Status::kBadArgument;
  if (!rowsLineUp(*dst, *src)) return copyPlanarImageRect(dst, nullptr, src, nullptr);
  // Only the width is narrowed: a dst taller than src makes a source window that leaves its image,
  // which checkWindows refuses.
  const ImageRect topLeft = {0, 0, std::min(dst->width, src->width), dst->height};
  return copyPlanarImageRect(dst, &topLeft, src, &topLeft);
}

Status copyPlanarImageRect(const PlanarImage* dst, const ImageRect* dstRect, const PlanarImage* src,
                           const ImageRect* srcRect) {
  const Window to = windowOf(dst, dstRect);
  const Window from = windowOf(src, srcRect);
  RETURN_IF_FAILED(checkWindows(to, from));
  for (int plane = 0; plane < layoutOf(dst->format).planes; ++plane) copyBytes(from.bytes(plane), to.bytes(plane));
  return Status::kOk;
}

Status copyPlanarImageRegion(const PlanarImage* dst, const ImageRect* dstRect, const PlanarImage* src,
                             const ImageRect* srcRect) {
  const Window to = windowOf(dst, dstRect);
  const Window from = windowOf(src, srcRect);
  RETURN_IF_FAILED(checkWindows(to, from));
  const FormatLayout layout = layoutOf(dst->format);
  const bool packedPairs = layout.bytesPerPixel == 2;
  if (packedPairs && dst->format > kLastChromaFirstFormat) return Status::kUnsupported;

  if (packedPairs && isOdd(to.rect.left) != isOdd(from.rect.left)) {
    copyPackedPairsKeepingRoles(to, from);
  } else {
    copyBytes(from.bytes(0), to.bytes(0));
  }
  for (int plane = 1; plane < layout.planes; ++plane) copyChromaKeepingRoles(to, from, plane);
  return Status::kOk;
}

Status copyPlanarImageOutsideRect(const PlanarImage* dst, const PlanarImage* src, const ImageRect* inner,
                                  const ImageRect* outer) {
  if (dst == nullptr || src == nullptr) return Status::kBadArgument;
  const ImageRect common = clipTo(dst->bounds(), src->bounds());
  const ImageRect centre = {dst->width / 2, dst->height / 2, dst->width / 2, dst->height / 2};
  const ImageRect frame = clipTo(outer != nullptr ? *outer : common, common);
  // Clipping the hole to the frame keeps the four parts below from overlapping. For 100 x 80
  // images, a null outer and a hole {20, 10, 60, 50}, they are rows 0 to 10, columns 0 to 20 and
  // 60 to 100 beside the hole, and rows 50 to 80.
  const ImageRect hole = clipTo(inner != nullptr ? *inner : centre, frame);

  for (const ImageRect& part :
       {ImageRect{0, frame.top, common.right, hole.top}, ImageRect{frame.left, hole.top, hole.left, hole.bottom},
        ImageRect{hole.right, hole.top, frame.right, hole.bottom},
        ImageRect{0, hole.bottom, common.right, frame.bottom}}) {
    if (!part.empty()) copyBytes(src->luma().crop(part), dst->luma().crop(part));
  }
  return Status::kOk;
}

}  // namespace zelvorin::inline runtime
