/*
 * Surrounds an image with margins filled from its own pixels. copyMakeBorder sizes the
 * destination, then copyRowsWithMargins places each source row and completes it to the left and
 * right, and only then are the rows above and below copied from those finished rows. That order
 * fills the corners without code of their own.
 */
#include <cstring>

#include "qel/alloc.h"
#include "qel/error.h"
#include "qel/geometry/border.h"

namespace zelvorin::qel {
namespace {

// Copies each source row to its place in dst and fills the margins to its left and right.
void copyRowsWithMargins(const Mat& src, Mat& dst, int top, int left, BorderType borderType) {
  const int pixelSize = src.elemSize();
  const int rowBytes = src.cols * pixelSize;
  const int leftBytes = left * pixelSize;
  const int marginBytes = dst.cols * pixelSize - rowBytes;

  // Where each byte of the two margins comes from within a source row.
  Scratch<int> origins(marginBytes);
  for (int i = 0; i < marginBytes; ++i) {
    // Left bytes come first in `origins`, then right ones, which skip over the row itself. With 4
    // one-byte columns and left = 2, i = 1 gives column -1 and i = 2 gives (2 + 4) - 2 = 4.
    const int column = (i < leftBytes ? i : i + rowBytes) / pixelSize - left;
    origins[i] = borderIndex(column, src.cols, borderType) * pixelSize + i % pixelSize;
  }

  for (int y = 0; y < src.rows; ++y) {
    const uint8_t* in = src.ptr(y);
    uint8_t* out = dst.ptr(top + y);
    // Nothing to move when src is already the view of dst's interior.
    if (out + leftBytes != in) std::memmove(out + leftBytes, in, rowBytes);
    // Reads the row just placed in dst, so the move above must come first.
    for (int i = 0; i < leftBytes; ++i) out[i] = out[leftBytes + origins[i]];
    for (int i = leftBytes; i < marginBytes; ++i) out[rowBytes + i] = out[leftBytes + origins[i]];
  }
}

}  // namespace

void copyMakeBorder(const Mat& src, Mat& dst, int top, int bottom, int left, int right, BorderType borderType) {
  QEL_ASSERT(top >= 0 && bottom >= 0 && left >= 0 && right >= 0);
  const Mat source = src;  // dst may be src
  dst.create(saturate<int>(int64_t{source.rows} + top + bottom), saturate<int>(int64_t{source.cols} + left + right),
             source.type());
  // Equal sizes mean all four margins are zero, so neither the border type nor an empty source
  // matters here.
  if (dst.sameSize(source)) {
    if (dst.data != source.data || dst.step != source.step) source.copyTo(dst);
    return;
  }
  if (borderType == BorderType::kConstant) QEL_ERROR(kBadArgument, "Unknown/unsupported border type");
  QEL_ASSERT(!source.empty());

  copyRowsWithMargins(source, dst, top, left, borderType);
  const auto fillMarginRow = [&](int y) {
    // The origin is an interior row, so margin rows never depend on each other.
    const int origin = top + borderIndex(y - top, source.rows, borderType);
    std::copy_n(dst.ptr(origin), dst.cols * dst.elemSize(), dst.ptr(y));
  };
  for (int y = 0; y < top; ++y) fillMarginRow(y);
  for (int y = top + source.rows; y < dst.rows; ++y) fillMarginRow(y);
}

}  // namespace zelvorin::qel
