/*
 * Turns a calibration blob into a PairCaliRecord. unpackCaliBlob checks the pointers, then picks a
 * reader by the type number or, for the remaining types, by the blob's length. The reader parses
 * the bytes into a CaliBlock, for some layouts into 64 doubles as well, and passes the result to
 * writeRecord, which replaces the whole record apart from its current sizes.
 */
#include "calib/blob/unpack.h"

#include <algorithm>
#include <bit>

#include "calib/blob/bundle.h"
#include "calib/blob/cali_record.h"
#include "calib/blob/module_layouts.h"

namespace zelvorin::calib {
namespace {

constexpr int32_t kModuleTypeBit = 32;

using WorkDoubles = std::array<double, 64>;

// Unlike splitSizeField, this adds the half before dividing: a coefficient below -0.5 costs a pixel.
CaliSize calibratedSize(double widthField, double heightField) {
  // Truncation makes the offset matter: for a positive size S, a field of S * kSizeFieldScale -
  // 0.3 still gives S, but S * kSizeFieldScale - 0.7 gives S - 1.
  return {truncateTo(widthField + 0.5) / kSizeFieldScale, truncateTo(heightField + 0.5) / kSizeFieldScale};
}

void writeRecord(PairCaliRecord& record, const CaliBlock& block) {
  // The right side is built in full before the assignment, so the current sizes are still the
  // caller's when read. Members not named here, such as originFlags and moduleWords, fall back to
  // their defaults and must be set afterwards.
  record = {.widerCalibrated = calibratedSize(block.widerLens.widthField, block.widerLens.heightField),
            .narrowerCalibrated = calibratedSize(block.narrowerLens.widthField, block.narrowerLens.heightField),
            .widerCurrent = record.widerCurrent,
            .narrowerCurrent = record.narrowerCurrent,
            .rotation = block.rotation,
            .translation = block.translation,
            .widerLens = block.widerLens,
            .narrowerLens = block.narrowerLens,
            .wider = block.wider,
            .narrower = block.narrower};
}

// The sizes come from the doubles that the block was rounded from.
void writeRecord(PairCaliRecord& record, const CaliBlock& block, const WorkDoubles& doubles) {
  // Has to come first, since it overwrites the sizes too. Rounding to float can carry a field past
  // a whole number, which truncation would turn into another size.
  writeRecord(record, block);
  const CaliRecord stored = recordAt(doubles);
  record.widerCalibrated = calibratedSize(stored.wider.widthField, stored.wider.heightField);
  record.narrowerCalibrated = calibratedSize(stored.narrower.widthField, stored.narrower.heightField);
}

CaliStatus writeUnusable(PairCaliRecord& record) {
  writeRecord(record, {});
  return CaliStatus::kNothingUsable;
}

CaliStatus unpackMagicContainer(ByteSpan blob, PairCaliRecord& record) {
  if (blob.size() != kContainerBytes) return writeUnusable(record);
  CaliBlock block;
  // Zeroed because the record is written, with sizes taken from here, even when the read fails.
  WorkDoubles doubles = {};
  (void)readCaliContainerType1(blob, MagicEntryView::kBlockOfA, &block);  // fails exactly when the next does
  const CaliStatus status = readCaliContainerType1(blob, MagicEntryView::kRecordA, doubles.data());
  writeRecord(record, block, doubles);
  return status;
}

CaliStatus unpackModuleByLength(ByteSpan blob, PairCaliRecord& record) {
  CaliContainer container;
  CaliBlock24 block;
  // Needs no initial value: each failure below returns before writeRecord reads it.
  WorkDoubles doubles;
  RETURN_IF_FAILED(convertVendorCali(ModuleLayout::kFloatsByLength, blob, container));
  RETURN_IF_FAILED(parseCaliBlob(container, &block, false));
  RETURN_IF_FAILED(readCaliRecordType2(container, doubles));
  writeRecord(record, block, doubles);
  record.originFlags = {0, 1};
  return CaliStatus::kOk;
}

CaliStatus unpackModuleBlob(ByteSpan blob, PairCaliRecord& record) {
  if (blob.size() != kCompactBundleBytes) return CaliStatus::kWrongLength;
  CaliContainer container;
  RETURN_IF_FAILED(convertVendorCali(ModuleLayout::kCompactBundle, blob, container));
  const BundleSource bundle = {container};

  BundleSummary summary;
  (void)readVendorHeader760(bundle, summary);  // its objection to ids above 9 does not count here
  // The header's status is dropped, so these counts decide; pair 0, read below, must exist.
  if (summary.pairCount == 0 || summary.wordsPerPair == 0) return CaliStatus::kRejected;

  CaliBlock block;
  BundlePairInfo info;
  std::array<uint32_t, kLongPairWords> words = {};
  (void)readBundlePairBlock(bundle, 0, block, info);  // fails exactly when the next does
  const CaliStatus status = readBundlePairRecord(bundle, 0, words, info);
  writeRecord(record, block);
  record.moduleWords = std::bit_cast<BundlePairRecord>(words).moduleWords;
  return status;
}

CaliStatus unpackByLength(ByteSpan blob, PairCaliRecord& record) {
  CaliBlock block;
  if (blob.size() == kContainerBytes) {
    WorkDoubles doubles = {};
    (void)readEntryAsBlock(blob, block);  // fails exactly when the next does
    const CaliStatus status = readCaliEntry0(blob, doubles);
    writeRecord(record, block, doubles);
    return status;
  }
  if (!isFloatBlobLength(blob.size())) return writeUnusable(record);
  const CaliStatus status = parseCaliBlob(blob, &block, false);
  writeRecord(record, block);
  return status;
}

}  // namespace

CaliStatus unpackCaliBlob(const CaliBlob* blob, PairCaliRecord* record, int32_t type) {
  if (blob == nullptr || record == nullptr || blob->data == nullptr) return CaliStatus::kRejected;
  // A negative size becomes 0; converted directly to the span's unsigned length, it would be huge.
  const ByteSpan bytes(static_cast<const uint8_t*>(blob->data), std::max(blob->size, 0));
  switch (type) {
    case kMagicContainerType: return unpackMagicContainer(bytes, *record);
    case kModuleByLengthType: return unpackModuleByLength(bytes, *record);
    case kModuleBlobType: return unpackModuleBlob(bytes, *record);
    // Type 33 has the bit (33 & 32 = 32) and is unusable; type 3 lacks it and goes by length. 36
    // has it too, but its own case comes first.
    default: return (type & kModuleTypeBit) != 0 ? writeUnusable(*record) : unpackByLength(bytes, *record);
  }
}

}  // namespace zelvorin::calib
