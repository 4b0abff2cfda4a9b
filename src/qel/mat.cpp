#include "qel/mat.h"

#include <cstring>
#include <new>
#include <utility>

#include "qel/alloc.h"
#include "qel/error.h"

namespace zelvorin::qel {
namespace {

// The reference count heads the block, padded so that the elements stay aligned.
constexpr size_t kCountBytes = 16;

}  // namespace

Mat::Mat(int rowCount, int colCount, int elementType) : Mat(rowCount, colCount, elementType, nullptr) {
  const int64_t bytes = int64_t{rows} * step;
  QEL_ASSERT(bytes <= INT32_MAX);
  if (bytes == 0) return;
  auto* block = static_cast<uint8_t*>(fastMalloc(kCountBytes + static_cast<size_t>(bytes)));
  refcount = new (block) std::atomic<int32_t>(1);
  data = block + kCountBytes;
}

Mat::Mat(int rowCount, int colCount, int elementType, void* elements, int rowStep)
    : flags(static_cast<uint32_t>(elementType) & kTypeMask),
      rows(rowCount),
      cols(colCount),
      data(static_cast<uint8_t*>(elements)) {
  QEL_ASSERT(rows >= 0 && cols >= 0 && int64_t{cols} * elemSize() <= INT32_MAX);
  const int rowBytes = cols * elemSize();
  step = rowStep < 0 || rows == 1 ? rowBytes : rowStep;
  if (step == rowBytes) flags |= kContinuous;
}

Mat::Mat(const Mat& m, const Range& _rowRange, const Range& _colRange) : Mat(m) {
  Rect roi = {0, 0, m.cols, m.rows};
  if (_rowRange != Range::all()) {
    QEL_ASSERT(0 <= _rowRange.start && _rowRange.start <= _rowRange.end && _rowRange.end <= m.rows);
    roi.y = _rowRange.start;
    roi.height = _rowRange.size();
  }
  if (_colRange != Range::all()) {
    QEL_ASSERT(0 <= _colRange.start && _colRange.start <= _colRange.end && _colRange.end <= m.cols);
    roi.x = _colRange.start;
    roi.width = _colRange.size();
  }
  narrowTo(roi);
}

Mat::Mat(const Mat& m, const Rect& roi) : Mat(m) {
  QEL_ASSERT(roi.inSize(m.cols, m.rows));
  narrowTo(roi);
}

Mat::Mat(const Mat& m) : flags(m.flags), rows(m.rows), cols(m.cols), step(m.step), data(m.data), refcount(m.refcount) {
  if (refcount != nullptr) refcount->fetch_add(1, std::memory_order_relaxed);
}

Mat::Mat(Mat&& m) noexcept { swap(m); }

Mat& Mat::operator=(const Mat& m) {
  Mat(m).swap(*this);
  return *this;
}

Mat& Mat::operator=(Mat&& m) noexcept {
  Mat(std::move(m)).swap(*this);
  return *this;
}

Mat Mat::unwanted() {
  Mat placeholder;
  placeholder.flags = kUnwanted;
  return placeholder;
}

void Mat::create(int rowCount, int colCount, int elementType) {
  const uint32_t typeBits = static_cast<uint32_t>(elementType) & kTypeMask;
  if (data != nullptr && rows == rowCount && cols == colCount && elemSize() == elemSizeOf(static_cast<int>(typeBits))) {
    flags = (flags & ~kTypeMask) | typeBits;
    return;
  }
  release();
  *this = Mat(rowCount, colCount, elementType);
}

void Mat::copyTo(Mat& dst) const {
  if (&dst == this) return;
  dst.create(rows, cols, type());
  if (empty() || (dst.data == data && dst.step == step)) return;
  const size_t rowBytes = static_cast<size_t>(cols) * elemSize();
  if (isContinuous() && dst.isContinuous()) {
    std::memmove(dst.data, data, rowBytes * rows);
    return;
  }
  for (int y = 0; y < rows; ++y) std::memmove(dst.ptr(y), ptr(y), rowBytes);
}

void Mat::fillBytes(uint8_t value) {
  if (empty()) return;
  const size_t rowBytes = static_cast<size_t>(cols) * elemSize();
  if (isContinuous()) {
    std::memset(data, value, rowBytes * rows);
    return;
  }
  for (int y = 0; y < rows; ++y) std::memset(ptr(y), value, rowBytes);
}

void Mat::release() {
  if (refcount != nullptr && refcount->fetch_sub(1, std::memory_order_acq_rel) == 1) fastFree(refcount);
  flags = 0;
  rows = cols = step = 0;
  data = nullptr;
  refcount = nullptr;
}

void Mat::narrowTo(const Rect& roi) {
  if (roi.width < 1 || roi.height < 1) {
    release();
    return;
  }
  if (roi.width < cols) flags &= ~kContinuous;
  if (roi.height == 1) flags |= kContinuous;
  if (roi.width < cols || roi.height < rows) flags |= kSubmatrix;
  data = ptr(roi.y) + ptrdiff_t{roi.x} * elemSize();
  rows = roi.height;
  cols = roi.width;
}

void Mat::swap(Mat& other) noexcept {
  std::swap(flags, other.flags);
  std::swap(rows, other.rows);
  std::swap(cols, other.cols);
  std::swap(step, other.step);
  std::swap(data, other.data);
  std::swap(refcount, other.refcount);
}

}  // namespace zelvorin::qel
