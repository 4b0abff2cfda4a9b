/*
 * Creates, copies, subtracts and converts two-dimensional arrays whose rows may end in padding. A
 * created matrix consists of three blocks, the header, its data and its row table, which
 * freeMaskMatrix gives back together. Views use the same header over memory they do not own, so
 * they must not reach the functions that free or replace storage. New matrices come from
 * createMaskMatrix, while copyMaskMatrixInto renews the storage behind an existing header.
 */
#include "facemask/core/matrix.h"

#include <algorithm>

#include "runtime/numeric.h"

namespace zelvorin::facemask {
namespace {

// Far beyond any use, and small enough that the size of a row cannot overflow.
constexpr int64_t kMaxBitsOrChannels = 1 << 15;

// Leaves both pointers null, so a header that outlives its storage, as after a failed copy, does
// not point at freed memory.
void freeStorage(MemHandle mem, MaskMatrix& matrix) {
  freeBlock(mem, std::exchange(matrix.data, nullptr));
  freeBlock(mem, std::exchange(matrix.rows, nullptr));
}

// Gives a header its uninitialised data and its row table, or neither.
MaskStatus allocateStorage(MemHandle mem, MaskMatrix& matrix) {
  matrix.data = static_cast<uint8_t*>(allocateBlock(mem, matrix.totalBytes));
  matrix.rows = static_cast<uint8_t**>(allocateBlock(mem, matrix.height, sizeof(uint8_t*)));
  if (matrix.data == nullptr || matrix.rows == nullptr) {
    freeStorage(mem, matrix);
    return MaskStatus::kOutOfMemory;
  }
  for (int y = 0; y < matrix.height; ++y) matrix.rows[y] = matrix.row(y);
  return MaskStatus::kOk;
}

// The pitch must agree too, because both callers copy the plane as one run of totalBytes, padding
// included.
MaskStatus checkSameLayout(const FaceMaskImage* image, const MaskMatrix* matrix) {
  if (image == nullptr || matrix == nullptr) return MaskStatus::kNullArgument;
  const bool same = image->bounds() == matrix->bounds() && image->pitch[0] == matrix->rowBytes;
  return same ? MaskStatus::kOk : MaskStatus::kBadValue;
}

}  // namespace

MaskMatrix* createMaskMatrix(MemHandle mem, int64_t width, int64_t height, int64_t bits, int64_t channels) {
  // These limits keep the arithmetic below within 64 bits: a row has at most 2^31 * 2^15 * 2^15 =
  // 2^61 bits.
  if (std::min({width, height, bits, channels}) < 0 || std::max(width, height) > INT32_MAX ||
      std::max(bits, channels) > kMaxBitsOrChannels) {
    return nullptr;
  }
  // Five pixels of three 8-bit channels use 15 bytes and get a pitch of 16.
  const int64_t rowBytes = alignUp(width * channels * bits / 8, 4);
  if (rowBytes > INT32_MAX) return nullptr;

  Owned<MaskMatrix> matrix = makeOwned<MaskMatrix>(
      mem, MaskMatrix{static_cast<int>(width), static_cast<int>(height), static_cast<int>(rowBytes), rowBytes * height,
                      static_cast<int>(channels), static_cast<int>(bits)});
  // On failure allocateStorage has already given back its own blocks, and only the header is left
  // for its owner to free.
  if (matrix == nullptr || failed(allocateStorage(mem, *matrix))) return nullptr;
  clearMaskMatrix(*matrix);
  return matrix.release();
}

void freeMaskMatrix(MemHandle mem, MaskMatrix** holder) {
  if (holder == nullptr || *holder == nullptr) return;
  // The storage goes first, since the pointers to it are in the header.
  freeStorage(mem, **holder);
  destroyObject(mem, std::exchange(*holder, nullptr));
}

// The assignment swaps, so the temporary takes the old matrix and frees it after the new one was
// made. A refused size also arrives as null and is reported as kOutOfMemory.
MaskStatus OwnedMatrix::create(int64_t width, int64_t height, int64_t bits, int64_t channels) {
  *this = OwnedMatrix(mem_, createMaskMatrix(mem_, width, height, bits, channels));
  return matrix_ != nullptr ? MaskStatus::kOk : MaskStatus::kOutOfMemory;
}

// The source may be the held matrix itself: it is copied in full before the swap lets it go.
MaskStatus OwnedMatrix::clone(const MaskMatrix& source) {
  *this = OwnedMatrix(mem_, cloneMaskMatrix(mem_, &source));
  return matrix_ != nullptr ? MaskStatus::kOk : MaskStatus::kOutOfMemory;
}

MaskMatrix* cloneMaskMatrix(MemHandle mem, const MaskMatrix* source) {
  if (source == nullptr || source->data == nullptr) return nullptr;
  MaskMatrix* clone = createMaskMatrix(mem, source->width, source->height, source->bits, source->channels);
  if (clone == nullptr) return nullptr;
  // A view may have another pitch than its clone.
  const int64_t usedBytes = int64_t{source->width} * source->channels * source->bits / 8;
  for (int y = 0; y < source->height; ++y) std::copy_n(source->row(y), usedBytes, clone->row(y));
  return clone;
}

MaskStatus copyMaskMatrixInto(MemHandle mem, MaskMatrix* destination, const MaskMatrix* source) {
  if (destination == nullptr || source == nullptr || source->data == nullptr) return MaskStatus::kNullArgument;
  // With shared data, freeing the destination would take the source's bytes with it.
  if (destination->data == source->data) return MaskStatus::kOk;
  freeStorage(mem, *destination);
  *destination = *source;
  // The header assignment also copied the source's two pointers. allocateStorage overwrites both
  // before it can fail, so its cleanup does not free the source's blocks.
  RETURN_IF_FAILED(allocateStorage(mem, *destination));
  std::copy_n(source->data, source->totalBytes, destination->data);
  return MaskStatus::kOk;
}

void clearMaskMatrix(const MaskMatrix& matrix) { std::fill_n(matrix.data, matrix.totalBytes, 0); }

MaskMatrix maskMatrixView(const MaskBuffer* buffer) {
  return buffer != nullptr ? maskMatrixOver(buffer->plane()) : MaskMatrix{};
}

MaskMatrix maskMatrixOver(Plane<uint8_t> plane) {
  return {plane.width, plane.height, static_cast<int>(plane.stride), plane.stride * plane.height, 1, 8, plane.data};
}

FaceMaskImage maskImageOver(const MaskMatrix& matrix, MaskFormat format) {
  return {format, matrix.width, matrix.height, {matrix.data}, {matrix.rowBytes}};
}

MaskMatrix* subtractMaskMatrix(MemHandle mem, const MaskMatrix* a, const MaskMatrix* b) {
  if (a == nullptr || b == nullptr || a->bounds() != b->bounds()) return nullptr;
  MaskMatrix* difference = createMaskMatrix(mem, a->width, a->height, 8, 1);
  if (difference == nullptr) return nullptr;
  for (int y = 0; y < a->height; ++y) {
    // Only a pair of kFace values is cleared. Any other value of `a` stays, so 255 against 254
    // remains 255.
    std::transform(a->row(y), a->row(y) + a->width, b->row(y), difference->row(y),
                   [](uint8_t inA, uint8_t inB) { return inA == kFace && inB == kFace ? kBackground : inA; });
  }
  return difference;
}

void matrixChannelToInt(const MaskMatrix& bytes, const MaskMatrix& ints) {
  if (bytes.bounds() != ints.bounds()) return;
  const int width = bytes.width;
  const int channels = bytes.channels;
  for (int y = 0; y < bytes.height; ++y) {
    const uint8_t* from = bytes.row(y);
    int32_t* to = ints.row<int32_t>(y);
    // With three channels, pixel 2 is read from byte 6.
    for (int x = 0; x < width; ++x) to[x] = from[x * channels];
  }
}

void matrixIntToByte(const MaskMatrix& ints, const MaskMatrix& bytes) {
  if (bytes.bounds() != ints.bounds()) return;
  for (int y = 0; y < ints.height; ++y) {
    const int32_t* from = ints.row<int32_t>(y);
    // Keeps the value modulo 256: label 257 becomes 1, and 256 becomes 0.
    std::transform(from, from + ints.width, bytes.row(y), [](int32_t value) { return static_cast<uint8_t>(value); });
  }
}

MaskStatus imageToMatrix(const FaceMaskImage* image, MaskMatrix* matrix) {
  RETURN_IF_FAILED(checkSameLayout(image, matrix));
  std::copy_n(image->plane[0], matrix->totalBytes, matrix->data);
  return MaskStatus::kOk;
}

MaskStatus matrixToImage(const MaskMatrix* matrix, FaceMaskImage* image) {
  RETURN_IF_FAILED(checkSameLayout(image, matrix));
  std::copy_n(matrix->data, matrix->totalBytes, image->plane[0]);
  return MaskStatus::kOk;
}

}  // namespace zelvorin::facemask
