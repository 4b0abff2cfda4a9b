// The general two-dimensional array of the segmentation and its kernels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "facemask/core/image.h"
#include "facemask/core/mask_buffer.h"

namespace zelvorin::facemask {

// A header, which owns its data only when createMaskMatrix made it. A const header still lets its elements be written.
struct MaskMatrix {
  int width = 0;  // pixels
  int height = 0;
  int rowBytes = 0;  // a multiple of 4 in a created matrix
  int64_t totalBytes = 0;
  int channels = 0;
  int bits = 0;  // of one element: 8 for masks and colour images, 32 for labels and distances
  uint8_t* data = nullptr;
  uint8_t** rows = nullptr;  // the start of every row; null in a view

  constexpr bool empty() const { return width <= 0 || height <= 0; }
  constexpr ImageRect bounds() const { return {0, 0, width, height}; }

  // T must have the size of an element. Both work on views too.
  template <typename T = uint8_t>
  T* row(int y) const {
    return reinterpret_cast<T*>(data + ptrdiff_t{y} * rowBytes);
  }
  // The channels of a pixel lie side by side, so the plane is width * channels elements wide.
  template <typename T = uint8_t>
  Plane<T> plane() const {
    return {row<T>(0), width * channels, height, rowBytes / static_cast<ptrdiff_t>(sizeof(T))};
  }
};

// A zeroed matrix. Null when there is no room, or a size is negative or too large.
MaskMatrix* createMaskMatrix(MemHandle mem, int64_t width, int64_t height, int64_t bits, int64_t channels);
// Clears the pointer. A null holder or matrix is ignored.
void freeMaskMatrix(MemHandle mem, MaskMatrix** holder);

// Owns a created matrix.
class OwnedMatrix {
 public:
  explicit OwnedMatrix(MemHandle mem, MaskMatrix* matrix = nullptr) : mem_(mem), matrix_(matrix) {}
  OwnedMatrix(OwnedMatrix&& other) noexcept : mem_(other.mem_), matrix_(other.release()) {}
  OwnedMatrix& operator=(OwnedMatrix&& other) noexcept {
    std::swap(mem_, other.mem_);
    std::swap(matrix_, other.matrix_);
    return *this;
  }
  ~OwnedMatrix() { freeMaskMatrix(mem_, &matrix_); }

  // Both replace the matrix; by none when they fail with kOutOfMemory.
  MaskStatus create(int64_t width, int64_t height, int64_t bits = 8, int64_t channels = 1);
  MaskStatus clone(const MaskMatrix& source);

  explicit operator bool() const { return matrix_ != nullptr; }
  MaskMatrix* get() const { return matrix_; }
  MaskMatrix& operator*() const { return *matrix_; }
  MaskMatrix* operator->() const { return matrix_; }
  // For the operations that replace the matrix behind a holder.
  MaskMatrix** holder() { return &matrix_; }
  MaskMatrix* release() { return std::exchange(matrix_, nullptr); }

 private:
  MemHandle mem_;
  MaskMatrix* matrix_;
};

// Null when there is no room, no source or no data in it.
MaskMatrix* cloneMaskMatrix(MemHandle mem, const MaskMatrix* source);
// Gives a created matrix the shape of the source and a copy of its data. After a failure it has no data.
MaskStatus copyMaskMatrixInto(MemHandle mem, MaskMatrix* destination, const MaskMatrix* source);
// Zeroes every byte.
void clearMaskMatrix(const MaskMatrix& matrix);

// A one-channel 8-bit header over other memory. All zero for a null buffer.
MaskMatrix maskMatrixView(const MaskBuffer* buffer);
MaskMatrix maskMatrixOver(Plane<uint8_t> plane);
// A three-channel 8-bit matrix seen as a kBgr or kYcc image.
FaceMaskImage maskImageOver(const MaskMatrix& matrix, MaskFormat format);

// A new mask: `a` without the pixels that are 255 in both. Null on failure, or when the sizes differ.
MaskMatrix* subtractMaskMatrix(MemHandle mem, const MaskMatrix* a, const MaskMatrix* b);

// Between channel 0 of an 8-bit matrix and a 32-bit one, whose low bytes are taken. Nothing happens unless the widths
// and heights agree.
void matrixChannelToInt(const MaskMatrix& bytes, const MaskMatrix& ints);
void matrixIntToByte(const MaskMatrix& ints, const MaskMatrix& bytes);

// Between plane 0 and a matrix of the same width, height and pitch (else kBadValue).
MaskStatus imageToMatrix(const FaceMaskImage* image, MaskMatrix* matrix);
MaskStatus matrixToImage(const MaskMatrix* matrix, FaceMaskImage* image);

}  // namespace zelvorin::facemask
