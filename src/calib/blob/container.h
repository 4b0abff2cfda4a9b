// The calibration container: up to 200 tagged entries in a buffer of fixed size, with a directory and a trailer at its
// end, stored in reverse byte order. docs/calibration.md draws the layout.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <span>

#include "calib/blob/cali_status.h"

namespace zelvorin::calib {

using ByteSpan = std::span<const uint8_t>;

constexpr int kContainerBytes = 2048;
constexpr int kLargeContainerBytes = 4096;  // can be read, but not written
constexpr int kMaxContainerEntries = 200;

using CaliContainer = std::array<uint8_t, kContainerBytes>;

// A container with any other tag is invalid.
enum CaliTag : uint32_t {
  kNoTag = 0,
  kTagRecordB = 0xFFB1,
  kTagLongRecordB = 0xFFB2,
  kTagRecordC = 0xFFC1,
  kTagLongRecordC = 0xFFC2,
  kTagOtherRecordC = 0xFFC3,
  kTagModuleRecord = 0xFFD1,
  kTagBundle = 0xFFD2,
  kTagOpaque = 0xFFE1,
};

// An entry of the directory.
struct CaliEntry {
  uint32_t tag = 0;
  uint32_t offset = 0;
  uint32_t length = 0;
  uint32_t check = 0;  // the byteSum16 of its data
};

struct CaliEntryData {
  uint32_t tag = 0;
  ByteSpan bytes;
};

// The bytes of a plain value or array.
template <typename T>
ByteSpan bytesOf(const T& value) {
  return {reinterpret_cast<const uint8_t*>(&value), sizeof(T)};
}

// Takes 1 to 200 entries, none of them empty. `out` is untouched after a failure.
CaliStatus caliContainerWrite(std::span<const CaliEntryData> entries, CaliContainer& out);
CaliStatus caliContainerWriteOne(uint32_t tag, ByteSpan bytes, CaliContainer& out);

// A checked private copy of a container.
class CaliContainerReader {
 public:
  // One bad entry makes the whole container invalid. The plain form takes 2048 bytes, the sized one also 4096.
  CaliStatus open(ByteSpan stored);
  CaliStatus openSized(ByteSpan stored);

  bool writerIsBigEndian() const { return writerIsBigEndian_; }
  std::span<const CaliEntry> entries() const { return std::span(entries_).first(entryCount_); }

  // Copies as much of an entry as fits, as it is stored. The plain form also zeroes the double after an entry of 32.
  void copyEntry(const CaliEntry& entry, std::span<uint8_t> out) const;
  // The same, after which all of `out` is brought into the host's byte order.
  void copyDoubles(const CaliEntry& entry, std::span<double> out) const;

 private:
  std::array<uint8_t, kLargeContainerBytes> bytes_;
  std::array<CaliEntry, kMaxContainerEntries> entries_;
  size_t entryCount_ = 0;
  bool writerIsBigEndian_ = false;
  bool plainForm_ = false;
};

// A reader on the heap, for callers that hold it by pointer. `*reader` is null after a failure. A null argument or an
// index outside the directory gives kRejected.
CaliStatus caliContainerOpen(ByteSpan stored, CaliContainerReader** reader);
CaliStatus caliContainerOpenSized(ByteSpan stored, CaliContainerReader** reader);
CaliStatus caliContainerWriterFlag(const CaliContainerReader* reader, uint64_t* bigEndian);
CaliStatus caliContainerEntryCount(const CaliContainerReader* reader, int32_t* count);
CaliStatus caliContainerEntryInfo(const CaliContainerReader* reader, int32_t index, CaliEntry* entry);
CaliStatus caliContainerReadEntry(const CaliContainerReader* reader, int32_t index, std::span<uint8_t> out);
void caliContainerClose(CaliContainerReader* reader);

// Each opens a container and reads one whole entry in the host's byte order; none allocates. The counts are optional.
CaliStatus readCaliEntry(ByteSpan stored, std::span<double> out, int32_t* doubleCount, int32_t index);
CaliStatus readCaliEntry0(ByteSpan stored, std::span<double, 64> out);
CaliStatus readBundleEntry(ByteSpan stored, std::span<uint8_t> out, int32_t* byteCount, int32_t index);

// Reads the older form of 2048 bytes, one record without a directory. kNothingUsable when its length is 0.
CaliStatus readRawCaliBlock(ByteSpan stored, std::span<uint8_t> out);

uint16_t byteSum16(ByteSpan bytes);
// Between the stored and the logical form. The length is a multiple of 8; unless it is 2048, the bytes are also
// complemented.
void reverseBytesN(std::span<uint8_t> bytes);
inline void reverseBytes(CaliContainer& container) { reverseBytesN(container); }
// Reverses the bytes of each of `count` values of eight.
void swapDoubles(void* values, size_t count);
constexpr bool isHostBigEndian() { return std::endian::native == std::endian::big; }

inline std::span<uint8_t> writableBytes(std::span<double> values) {
  return {reinterpret_cast<uint8_t*>(values.data()), values.size_bytes()};
}

}  // namespace zelvorin::calib
