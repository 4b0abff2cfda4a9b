#include "calib/blob/cali_record.h"

#include <algorithm>
#include <utility>

#include "calib/blob/rotation.h"

namespace zelvorin::calib {
namespace {

constexpr double kLeastFocalLength = 10.0;  // pixels, exclusive
constexpr double kLeastFormWeight = 0.1;
constexpr uint32_t kMagic = 0x4D564E12;
constexpr size_t kDoublesWithOddTerms = 38;  // any longer record has a spare double before those terms

template <typename To, typename From>
std::array<To, 3> convert3(const From* values) {
  return {static_cast<To>(values[0]), static_cast<To>(values[1]), static_cast<To>(values[2])};
}

template <typename Real>
bool hasPlausibleFocalLengths(const StoredCamera<Real>& camera) {
  return camera.fx > kLeastFocalLength && camera.fy > kLeastFocalLength;
}

template <typename Real>
void swapCamerasOf(StoredRecord<Real>& record) {
  std::swap(record.narrower, record.wider);
  for (Real& angle : record.degrees) angle = -angle;
  for (Real& offset : record.translation) offset = -offset;
  record.rotation = convert3<Real>(eulerToRotVec(convert3<double>(record.degrees.data())).data());
}

template <typename Real>
void copyCamera(const StoredCamera<Real>& camera, Intrinsics& intrinsics, LensTerms& lens) {
  const auto narrow = [](Real value) { return static_cast<float>(value); };
  intrinsics = {narrow(camera.fx), narrow(camera.fy), narrow(camera.cx), narrow(camera.cy)};
  lens = {narrow(camera.k1),          narrow(camera.k2), narrow(camera.widthField),
          narrow(camera.heightField), narrow(camera.k3), lens.odd};
}

// Leaves the odd radial terms alone.
template <typename Real>
void copyRecord(const StoredRecord<Real>& record, CaliBlock& block) {
  block.rotation = convert3<float>(record.rotation.data());
  block.translation = convert3<float>(record.translation.data());
  copyCamera(record.narrower, block.narrower, block.narrowerLens);
  copyCamera(record.wider, block.wider, block.widerLens);
}

CaliBlock24 internalToBlock(const CaliInternalRecord& internal) {
  const auto camera = [&](int i) {
    const auto& [k1, k2, k3] = internal.radial[i];
    const double widthField = internal.tangential[i][0] + double{kSizeFieldScale} * internal.width[i];
    const double heightField = internal.tangential[i][1] + double{kSizeFieldScale} * internal.height[i];
    return StoredCamera<double>{internal.fx[i], internal.fy[i], internal.cx[i], internal.cy[i], 0, k1, k2, k3,
                                widthField,     heightField};
  };
  CaliBlock24 block;
  copyRecord(CaliRecord{camera(0), camera(1), internal.rotation, {}, internal.translation, 0, 0, 0}, block);
  return block;
}

bool holdsRecord(const CaliEntry& entry) {
  return entry.tag == kTagRecordB || entry.tag == kTagRecordC || entry.tag == kTagOtherRecordC ||
         entry.tag == kTagModuleRecord;
}

CaliStatus parseContainer(ByteSpan container, CaliBlock24& block, bool swapCameras) {
  std::array<double, kRecordDoubles> doubles;
  uint32_t tag = kNoTag;
  bool writerIsBigEndian = false;
  RETURN_IF_FAILED(readCaliRecord(container, doubles, &tag, &writerIsBigEndian));
  CaliRecord record = recordAt(doubles);
  if (swapCameras) swapMainAux(record);
  CaliInternalRecord internal;
  RETURN_IF_FAILED(caliRecordToInternal(tag, record, sizeof(record), writerIsBigEndian, internal));
  block = internalToBlock(internal);
  return hasPlausibleFocalLengths(record.narrower) ? CaliStatus::kOk : CaliStatus::kRejected;
}

}  // namespace

CaliStatus readCaliRecord(ByteSpan container, std::span<double> out, uint32_t* tag, bool* writerIsBigEndian) {
  if (tag != nullptr) *tag = kNoTag;
  if (writerIsBigEndian != nullptr) *writerIsBigEndian = false;
  std::fill(out.begin(), out.end(), 0.0);
  if (out.size() < kRecordDoubles) return CaliStatus::kRejected;

  uint32_t entryTag = kNoTag;
  if (CaliContainerReader reader; failed(reader.open(container))) {
    RETURN_IF_FAILED(readRawCaliBlock(container, writableBytes(out)));
  } else {
    const std::span entries = reader.entries();
    const auto entry = std::find_if(entries.begin(), entries.end(), holdsRecord);
    if (entry == entries.end()) return CaliStatus::kRejected;
    reader.copyDoubles(*entry, out);
    entryTag = entry->tag;
    if (writerIsBigEndian != nullptr) *writerIsBigEndian = reader.writerIsBigEndian();
  }

  if (tag != nullptr) {
    const CaliRecord record = recordAt(out);
    const uint32_t weightedTag = record.weightB > record.weightC ? kTagRecordB : kTagRecordC;
    *tag = record.weightB + record.weightC < kLeastFormWeight ? entryTag : weightedTag;
  }
  return CaliStatus::kOk;
}

CaliStatus readCaliRecordType2(ByteSpan container, std::span<double> out) {
  const bool plausible = !failed(readCaliRecord(container, out)) && hasPlausibleFocalLengths(recordAt(out).narrower);
  return plausible ? CaliStatus::kOk : CaliStatus::kRejected;
}

CaliStatus parseCaliBlob(ByteSpan blob, CaliBlock24* block, bool swapCameras) {
  if (block == nullptr) return CaliStatus::kRejected;
  if (blob.size() == kContainerBytes) return parseContainer(blob, *block, swapCameras);
  if (!isFloatBlobLength(blob.size())) return CaliStatus::kRejected;

  auto record = loadUnaligned<StoredRecord<float>>(&blob[blob.size() == kPrefixedFloatBlobBytes ? 4 : 0]);
  if (swapCameras) swapMainAuxF(record);
  *block = {};
  copyRecord(record, *block);
  const bool plausible = hasPlausibleFocalLengths(record.narrower) && hasPlausibleFocalLengths(record.wider);
  return plausible ? CaliStatus::kOk : CaliStatus::kRejected;
}

CaliStatus caliRecordToInternal(uint32_t tag, CaliRecord record, int32_t byteCount, bool writerIsBigEndian,
                                CaliInternalRecord& out) {
  const bool fitsShort = (tag == kTagRecordB || tag == kTagRecordC) && byteCount == sizeof(record);
  const bool fitsLong = (tag == kTagLongRecordB || tag == kTagLongRecordC) && byteCount == 2 * sizeof(record);
  if (!fitsShort && !fitsLong) return CaliStatus::kRejected;
  if (isHostBigEndian() && !writerIsBigEndian) swapDoubles(&record, kRecordDoubles);

  for (int i = 0; i < 2; ++i) {
    const StoredCamera<double>& camera = i == 0 ? record.narrower : record.wider;
    const SplitSizeField width = splitSizeField(camera.widthField);
    const SplitSizeField height = splitSizeField(camera.heightField);
    out.fx[i] = camera.fx;
    out.fy[i] = camera.fy;
    out.cx[i] = camera.cx;
    out.cy[i] = camera.cy;
    out.width[i] = width.size;
    out.height[i] = height.size;
    out.radial[i] = {camera.k1, camera.k2, camera.k3};
    out.tangential[i] = {width.tangential, height.tangential};
  }
  out.weight = tag == kTagRecordB || tag == kTagLongRecordB ? record.weightC : record.weightB;
  out.rotation = record.rotation;
  out.translation = record.translation;
  return CaliStatus::kOk;
}

void swapMainAux(CaliRecord& record) { swapCamerasOf(record); }
void swapMainAuxF(StoredRecord<float>& record) { swapCamerasOf(record); }

void caliRecordToBlock(std::span<const double> doubles, CaliBlock& block) {
  copyRecord(recordAt(doubles), block);
  if (doubles.size() < kDoublesWithOddTerms) return;
  const double* oddTerms = &doubles[doubles.size() == kDoublesWithOddTerms ? kRecordDoubles : kRecordDoubles + 1];
  block.narrowerLens.odd = convert3<float>(oddTerms);
  block.widerLens.odd = convert3<float>(oddTerms + 3);
}

CaliStatus readEntryAsBlock(ByteSpan container, CaliBlock& block) {
  std::array<double, 64> doubles = {};
  int32_t count = 0;
  RETURN_IF_FAILED(readCaliEntry(container, doubles, &count, 0));
  caliRecordToBlock(std::span(doubles).first(std::max<size_t>(count, kRecordDoubles)), block);
  return CaliStatus::kOk;
}

CaliStatus readCaliContainerType1(ByteSpan container, MagicEntryView view, void* out) {
  std::array<double, sizeof(MagicEntry) / sizeof(double)> doubles = {};
  RETURN_IF_FAILED(readCaliEntry(container, doubles, nullptr, 0));
  const auto entry = loadUnaligned<MagicEntry>(doubles.data());
  if (truncateTo<uint32_t>(entry.magic) != kMagic) return CaliStatus::kRejected;

  const auto deliver = [out](const auto& value) {
    storeUnaligned(out, value);
    return CaliStatus::kOk;
  };
  CaliBlock block;
  switch (view) {
    case MagicEntryView::kWhole: return deliver(entry);
    case MagicEntryView::kRecordA: return deliver(entry.recordA);
    case MagicEntryView::kRecordB: return deliver(entry.recordB);
    case MagicEntryView::kBlockOfA: caliRecordToBlock(entry.recordA, block); return deliver(block);
    case MagicEntryView::kBlockOfB:
      caliRecordToBlock(entry.recordB, block);
      block.rotation = convert3<float>(entry.rotationB.data());
      block.translation = convert3<float>(entry.translationB.data());
      return deliver(block);
  }
  return CaliStatus::kRejected;
}

}  // namespace zelvorin::calib
