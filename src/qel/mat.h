#pragma once

#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "qel/types.h"
#include "runtime/plane.h"

namespace zelvorin::qel {

// The type of a one-channel Mat is its depth.
enum MatDepth : int { k8U = 0, k8S = 1, k16U = 2, k16S = 3, k32S = 4, k32F = 5, k64F = 6, kUserDepth = 7 };

constexpr int makeType(int depth, int channels) { return depth | (channels - 1) << 3; }

template <typename T>
struct DataDepth;
// clang-format off
template <> struct DataDepth<uint8_t> { static constexpr int value = k8U; };
template <> struct DataDepth<int8_t> { static constexpr int value = k8S; };
template <> struct DataDepth<uint16_t> { static constexpr int value = k16U; };
template <> struct DataDepth<int16_t> { static constexpr int value = k16S; };
template <> struct DataDepth<int32_t> { static constexpr int value = k32S; };
template <> struct DataDepth<float> { static constexpr int value = k32F; };
template <> struct DataDepth<double> { static constexpr int value = k64F; };
// clang-format on

// A header over a reference-counted buffer. Assignment and views share the elements, copyTo duplicates them. Headers
// that share a buffer may be copied and released on different threads; the elements have no lock.
class Mat {
 public:
  static constexpr uint32_t kTypeMask = 127;
  static constexpr uint32_t kContinuous = 0x4000;  // no gap between rows
  static constexpr uint32_t kSubmatrix = 0x8000;
  static constexpr uint32_t kUnwanted = 0x10000;  // a placeholder for an output that the caller does not want
  static constexpr int kAutoStep = -1;

  Mat() = default;
  // Uninitialised elements; no buffer when a side is 0.
  Mat(int rowCount, int colCount, int elementType);
  Mat(Size size, int elementType) : Mat(size.height, size.width, elementType) {}
  // A header over the caller's memory, which it never frees. A negative step means rows without padding.
  Mat(int rowCount, int colCount, int elementType, void* elements, int rowStep = kAutoStep);
  // Views, which keep the buffer of `m` alive. A view of nothing is an empty Mat.
  Mat(const Mat& m, const Range& _rowRange, const Range& _colRange);
  Mat(const Mat& m, const Rect& roi);

  Mat(const Mat& m);
  Mat(Mat&& m) noexcept;
  Mat& operator=(const Mat& m);
  Mat& operator=(Mat&& m) noexcept;
  ~Mat() { release(); }

  static Mat unwanted();

  // Keeps the buffer, even a view's or the caller's, when the size and the element size are unchanged.
  void create(int rowCount, int colCount, int elementType);
  void create(Size size, int elementType) { create(size.height, size.width, elementType); }
  void copyTo(Mat& dst) const;
  void fillBytes(uint8_t value);
  void release();

  int type() const { return static_cast<int>(flags & kTypeMask); }
  int depth() const { return type() & 7; }
  int channels() const { return (type() >> 3) + 1; }
  int elemSize() const { return elemSizeOf(type()); }
  // The row step in channel values.
  int step1() const { return step / elemSizeOf(depth()); }
  Size size() const { return {cols, rows}; }
  bool sameSize(const Mat& other) const { return size() == other.size(); }
  bool empty() const { return data == nullptr || size().area() == 0; }
  bool isContinuous() const { return (flags & kContinuous) != 0; }
  bool isUnwanted() const { return (flags & kUnwanted) != 0; }

  template <typename T = uint8_t>
  T* ptr(int y = 0) {
    return reinterpret_cast<T*>(data + ptrdiff_t{y} * step);
  }
  template <typename T = uint8_t>
  const T* ptr(int y = 0) const {
    return reinterpret_cast<const T*>(data + ptrdiff_t{y} * step);
  }

  // The channel values as a view, cols * channels() wide.
  template <typename T>
  Plane<T> plane() {
    assert(sizeof(T) == static_cast<size_t>(elemSizeOf(depth())));
    return {ptr<T>(), cols * channels(), rows, step1()};
  }
  template <typename T>
  Plane<const T> plane() const {
    return const_cast<Mat*>(this)->plane<T>();
  }

  uint32_t flags = 0;
  int rows = 0;
  int cols = 0;
  int step = 0;  // bytes from one row to the next
  uint8_t* data = nullptr;
  std::atomic<int32_t>* refcount = nullptr;  // null unless the Mat shares in owning its buffer

 private:
  static constexpr int elemSizeOf(int elementType) {
    constexpr int kShiftOfDepth = 0xFA50;  // two bits a depth: 0, 0, 1, 1, 2, 2, 3, 3
    return ((elementType >> 3) + 1) << ((kShiftOfDepth >> (2 * (elementType & 7))) & 3);
  }

  void narrowTo(const Rect& roi);
  void swap(Mat& other) noexcept;
};

}  // namespace zelvorin::qel
