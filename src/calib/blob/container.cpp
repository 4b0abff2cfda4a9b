#include "calib/blob/container.h"

#include <algorithm>
#include <numeric>

#include "runtime/memory.h"

namespace zelvorin::calib {
namespace {

// Positions in the logical form, counted back from its end.
constexpr size_t kEndMarkBytes = 8;
constexpr size_t kCountFromEnd = 10;
constexpr size_t kWriterFlagFromEnd = 11;
constexpr size_t kTrailerBytes = 16;
constexpr size_t kRawLengthFromEnd = 20;
constexpr size_t kEntryBytes = 8;

constexpr uint8_t kEndMark = 0xFF;
constexpr uint8_t kFillerMask = 0x5A;
constexpr size_t kBaseRecordBytes = 32 * sizeof(double);

constexpr CaliTag kKnownTags[] = {kTagRecordB,      kTagLongRecordB,  kTagRecordC, kTagLongRecordC,
                                  kTagOtherRecordC, kTagModuleRecord, kTagBundle,  kTagOpaque};

uint32_t loadBigEndian16(const uint8_t* at) { return at[0] << 8 | at[1]; }

uint8_t* storeBigEndian16(uint8_t* at, size_t value) {
  *at++ = static_cast<uint8_t>(value >> 8);
  *at++ = static_cast<uint8_t>(value);
  return at;
}

size_t directoryOffset(size_t containerBytes, size_t index) {
  return containerBytes - kTrailerBytes - kEntryBytes * (index + 1);
}

bool isIntact(const CaliEntry& entry, ByteSpan container) {
  return std::find(std::begin(kKnownTags), std::end(kKnownTags), entry.tag) != std::end(kKnownTags) &&
         entry.length != 0 && entry.offset + entry.length < container.size() &&
         byteSum16(container.subspan(entry.offset, entry.length)) == entry.check;
}

void copyWhatFits(ByteSpan data, std::span<uint8_t> out) {
  std::copy_n(data.begin(), std::min(data.size(), out.size()), out.begin());
}

void zeroAfterBaseRecord(size_t length, std::span<uint8_t> out) {
  if (length != kBaseRecordBytes || out.size() <= length) return;
  std::fill_n(out.begin() + kBaseRecordBytes, std::min(sizeof(double), out.size() - length), 0);
}

CaliStatus openOnHeap(CaliStatus (CaliContainerReader::*open)(ByteSpan), ByteSpan stored, CaliContainerReader** out) {
  if (out == nullptr) return CaliStatus::kRejected;
  *out = nullptr;
  Owned<CaliContainerReader> reader = makeOwned<CaliContainerReader>(kHeap);
  if (!reader) return CaliStatus::kOutOfMemory;
  RETURN_IF_FAILED((*reader.*open)(stored));
  *out = reader.release();
  return CaliStatus::kOk;
}

CaliStatus findEntryThatFits(const CaliContainerReader& reader, int32_t index, size_t capacity, CaliEntry& entry) {
  if (index >= std::ssize(reader.entries())) return CaliStatus::kNoSuchEntry;
  RETURN_IF_FAILED(caliContainerEntryInfo(&reader, index, &entry));
  return entry.length > capacity ? CaliStatus::kEntryTooLong : CaliStatus::kOk;
}

}  // namespace

uint16_t byteSum16(ByteSpan bytes) { return static_cast<uint16_t>(std::accumulate(bytes.begin(), bytes.end(), 0u)); }

void reverseBytesN(std::span<uint8_t> bytes) {
  const size_t whole = bytes.size() / 8 * 8;
  std::swap_ranges(bytes.begin(), bytes.begin() + whole / 2, bytes.rbegin());
  if (bytes.size() == kContainerBytes) return;
  for (uint8_t& byte : bytes.first(whole)) byte = static_cast<uint8_t>(~byte);
}

void swapDoubles(void* values, size_t count) {
  auto* value = static_cast<uint8_t*>(values);
  for (size_t i = 0; i < count; ++i, value += sizeof(double)) std::reverse(value, value + sizeof(double));
}

CaliStatus caliContainerWrite(std::span<const CaliEntryData> entries, CaliContainer& out) {
  if (entries.empty() || entries.size() > kMaxContainerEntries) return CaliStatus::kRejected;
  size_t dataBytes = 0;
  for (const CaliEntryData& entry : entries) {
    if (entry.bytes.empty()) return CaliStatus::kRejected;
    dataBytes += entry.bytes.size();
  }
  const size_t directoryStart = directoryOffset(out.size(), entries.size() - 1);
  if (dataBytes > directoryStart) return CaliStatus::kContainerFull;

  std::fill(out.end() - kTrailerBytes, out.end() - kEndMarkBytes, 0);
  std::fill(out.end() - kEndMarkBytes, out.end(), kEndMark);
  out[out.size() - kWriterFlagFromEnd] = isHostBigEndian();
  storeBigEndian16(&out[out.size() - kCountFromEnd], entries.size());

  size_t offset = 0;
  for (size_t index = 0; index < entries.size(); ++index) {
    const ByteSpan bytes = entries[index].bytes;
    uint8_t* field = &out[directoryOffset(out.size(), index)];
    for (const size_t value : {size_t{entries[index].tag}, offset, bytes.size(), size_t{byteSum16(bytes)}}) {
      field = storeBigEndian16(field, value);
    }
    std::copy(bytes.begin(), bytes.end(), &out[offset]);
    offset += bytes.size();
  }
  const ByteSpan filler = entries[0].bytes;
  for (size_t i = 0; offset + i < directoryStart; ++i) out[offset + i] = filler[i % filler.size()] ^ kFillerMask;
  reverseBytes(out);
  return CaliStatus::kOk;
}

CaliStatus caliContainerWriteOne(uint32_t tag, ByteSpan bytes, CaliContainer& out) {
  const CaliEntryData entry = {tag, bytes};
  return caliContainerWrite({&entry, 1}, out);
}

CaliStatus CaliContainerReader::open(ByteSpan stored) {
  RETURN_IF_FAILED(openSized(stored.size() == kContainerBytes ? stored : ByteSpan()));
  plainForm_ = true;
  return CaliStatus::kOk;
}

CaliStatus CaliContainerReader::openSized(ByteSpan stored) {
  entryCount_ = 0;
  plainForm_ = false;
  if (stored.size() != kContainerBytes && stored.size() != kLargeContainerBytes) return CaliStatus::kRejected;
  const std::span logical(bytes_.data(), stored.size());
  std::copy(stored.begin(), stored.end(), logical.begin());
  reverseBytesN(logical);

  const size_t count = loadBigEndian16(&logical[logical.size() - kCountFromEnd]);
  const size_t endMarks = std::count(logical.end() - kEndMarkBytes, logical.end(), kEndMark);
  if (endMarks != kEndMarkBytes || count > kMaxContainerEntries) return CaliStatus::kRejected;
  writerIsBigEndian_ = (logical[logical.size() - kWriterFlagFromEnd] & 1) != 0;

  for (size_t index = 0; index < count; ++index) {
    const uint8_t* at = &logical[directoryOffset(logical.size(), index)];
    entries_[index] = {loadBigEndian16(at), loadBigEndian16(at + 2), loadBigEndian16(at + 4), loadBigEndian16(at + 6)};
    if (!isIntact(entries_[index], logical)) return CaliStatus::kRejected;
  }
  entryCount_ = count;
  return CaliStatus::kOk;
}

void CaliContainerReader::copyEntry(const CaliEntry& entry, std::span<uint8_t> out) const {
  copyWhatFits(ByteSpan(bytes_).subspan(entry.offset, entry.length), out);
  if (plainForm_) zeroAfterBaseRecord(entry.length, out);
}

void CaliContainerReader::copyDoubles(const CaliEntry& entry, std::span<double> out) const {
  copyEntry(entry, writableBytes(out));
  if (writerIsBigEndian_ != isHostBigEndian()) swapDoubles(out.data(), out.size());
}

CaliStatus caliContainerOpen(ByteSpan stored, CaliContainerReader** reader) {
  return openOnHeap(&CaliContainerReader::open, stored, reader);
}

CaliStatus caliContainerOpenSized(ByteSpan stored, CaliContainerReader** reader) {
  return openOnHeap(&CaliContainerReader::openSized, stored, reader);
}

CaliStatus caliContainerWriterFlag(const CaliContainerReader* reader, uint64_t* bigEndian) {
  if (reader == nullptr || bigEndian == nullptr) return CaliStatus::kRejected;
  *bigEndian = reader->writerIsBigEndian();
  return CaliStatus::kOk;
}

CaliStatus caliContainerEntryCount(const CaliContainerReader* reader, int32_t* count) {
  if (reader == nullptr || count == nullptr) return CaliStatus::kRejected;
  *count = static_cast<int32_t>(reader->entries().size());
  return CaliStatus::kOk;
}

CaliStatus caliContainerEntryInfo(const CaliContainerReader* reader, int32_t index, CaliEntry* entry) {
  if (reader == nullptr || entry == nullptr || index < 0 || index >= std::ssize(reader->entries())) {
    return CaliStatus::kRejected;
  }
  *entry = reader->entries()[index];
  return CaliStatus::kOk;
}

CaliStatus caliContainerReadEntry(const CaliContainerReader* reader, int32_t index, std::span<uint8_t> out) {
  if (out.data() == nullptr) return CaliStatus::kRejected;
  CaliEntry entry;
  RETURN_IF_FAILED(caliContainerEntryInfo(reader, index, &entry));
  reader->copyEntry(entry, out);
  return CaliStatus::kOk;
}

void caliContainerClose(CaliContainerReader* reader) { destroyObject(kHeap, reader); }

CaliStatus readCaliEntry(ByteSpan stored, std::span<double> out, int32_t* doubleCount, int32_t index) {
  CaliContainerReader reader;
  CaliEntry entry;
  RETURN_IF_FAILED(reader.open(stored));
  RETURN_IF_FAILED(findEntryThatFits(reader, index, out.size_bytes(), entry));
  reader.copyDoubles(entry, out);
  if (doubleCount != nullptr) *doubleCount = static_cast<int32_t>(entry.length / sizeof(double));
  return CaliStatus::kOk;
}

CaliStatus readCaliEntry0(ByteSpan stored, std::span<double, 64> out) { return readCaliEntry(stored, out, nullptr, 0); }

CaliStatus readBundleEntry(ByteSpan stored, std::span<uint8_t> out, int32_t* byteCount, int32_t index) {
  CaliContainerReader reader;
  CaliEntry entry;
  RETURN_IF_FAILED(reader.openSized(stored));
  RETURN_IF_FAILED(findEntryThatFits(reader, index, out.size(), entry));
  reader.copyEntry(entry, out);
  if (reader.writerIsBigEndian() != isHostBigEndian()) swapDoubles(out.data(), entry.length / sizeof(double));
  if (byteCount != nullptr) *byteCount = static_cast<int32_t>(entry.length);
  return CaliStatus::kOk;
}

CaliStatus readRawCaliBlock(ByteSpan stored, std::span<uint8_t> out) {
  CaliContainer logical;
  if (stored.size() != logical.size()) return CaliStatus::kRejected;
  std::reverse_copy(stored.begin(), stored.end(), logical.begin());
  const size_t length = std::min<size_t>(loadBigEndian16(&logical[logical.size() - kRawLengthFromEnd]), logical.size());
  if (length == 0) return CaliStatus::kNothingUsable;
  copyWhatFits(ByteSpan(logical).first(length), out);
  zeroAfterBaseRecord(length, out);
  return CaliStatus::kOk;
}

}  // namespace zelvorin::calib
