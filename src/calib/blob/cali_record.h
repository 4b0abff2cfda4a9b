// The record of one pair as containers and float blobs store it, and its readers.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "calib/blob/cali_block.h"
#include "calib/blob/container.h"

namespace zelvorin::calib {

template <typename Real>
struct StoredCamera {
  Real fx, fy, cx, cy;
  Real skew;  // never read
  Real k1, k2, k3;
  Real widthField, heightField;  // see splitSizeField
};

// Longer records go on with the odd radial terms of both cameras.
template <typename Real>
struct StoredRecord {
  StoredCamera<Real> narrower;
  StoredCamera<Real> wider;
  std::array<Real, 3> rotation;  // axis times angle, in radians
  std::array<Real, 3> degrees;   // Euler angles
  std::array<Real, 3> translation;
  Real unused;
  Real weightB, weightC;  // the larger one names the record's form, unless together they stay below 0.1
};

using CaliRecord = StoredRecord<double>;
constexpr size_t kRecordDoubles = 32;
static_assert(sizeof(CaliRecord) == kRecordDoubles * sizeof(double));

// The record that `doubles` start with.
inline CaliRecord recordAt(std::span<const double> doubles) {
  return loadUnaligned<CaliRecord>(doubles.first<kRecordDoubles>().data());
}

// A block whose odd radial terms are zero.
using CaliBlock24 = CaliBlock;

// A record with its size fields split. Arrays of two list the narrower camera first.
struct CaliInternalRecord {
  std::array<double, 2> fx = {}, fy = {};
  std::array<int32_t, 2> width = {}, height = {};
  double weight = 0;  // weightB in form C, and the reverse
  std::array<double, 3> rotation = {};
  std::array<double, 3> translation = {};
  std::array<std::array<double, 3>, 2> radial = {};      // k1, k2, k3
  std::array<std::array<double, 2>, 2> tangential = {};  // p1, p2
  std::array<double, 2> cx = {}, cy = {};
};
static_assert(sizeof(CaliInternalRecord) == 27 * sizeof(double));

// Zeroes `out`, which must hold a record, and reads the first record entry into it; from an invalid container, the raw
// block. The optional tag is that of the form which the weights name, or else the entry's (kNoTag for the raw block).
CaliStatus readCaliRecord(ByteSpan container, std::span<double> out, uint32_t* tag = nullptr,
                          bool* writerIsBigEndian = nullptr);
// The same, but a record without plausible focal lengths for the narrower camera is rejected.
CaliStatus readCaliRecordType2(ByteSpan container, std::span<double> out);

// A float blob starts with a record of floats; the longest has four other bytes first.
constexpr size_t kPrefixedFloatBlobBytes = 4112;
constexpr bool isFloatBlobLength(size_t bytes) {
  return bytes == 200 || bytes == 388 || bytes == 512 || bytes == kPrefixedFloatBlobBytes;
}

// Reads a float blob or a container. Implausible focal lengths are rejected, but the block is written all the same.
CaliStatus parseCaliBlob(ByteSpan blob, CaliBlock24* block, bool swapCameras);

// Rejects a tag that is not of form B or C, or does not go with `byteCount`, the length of the record's entry.
CaliStatus caliRecordToInternal(uint32_t tag, CaliRecord record, int32_t byteCount, bool writerIsBigEndian,
                                CaliInternalRecord& out);

// Exchanges the cameras, negates the angles and the translation, and makes the rotation from the angles.
void swapMainAux(CaliRecord& record);
void swapMainAuxF(StoredRecord<float>& record);

// Converts the record that `doubles` start with. Fewer than 38 hold no odd radial terms, and leave the block's alone.
void caliRecordToBlock(std::span<const double> doubles, CaliBlock& block);
// The same for the first entry of a container.
CaliStatus readEntryAsBlock(ByteSpan container, CaliBlock& block);

// The first entry of a container of kMagicContainerType.
struct MagicEntry {
  double magic;
  double unused;
  std::array<double, 38> recordA;
  std::array<double, kRecordDoubles> recordB;
  std::array<double, 3> rotationB;  // with the translation, replaces that of record B
  std::array<double, 3> translationB;
  std::array<double, 4> reserved;
};

// What readCaliContainerType1 writes: the entry or one of its records as they are, or a CaliBlock.
enum class MagicEntryView : uint32_t { kWhole = 0, kRecordA = 1, kRecordB = 2, kBlockOfA = 3, kBlockOfB = 4 };

// `out` has room for what `view` names, and is untouched after a failure.
CaliStatus readCaliContainerType1(ByteSpan container, MagicEntryView view, void* out);

}  // namespace zelvorin::calib
