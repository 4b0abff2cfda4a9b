#include "calib/blob/bundle.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

namespace zelvorin::calib {
namespace {

constexpr int kHeaderWords = 9;
constexpr int kWordsPerCamera = 3;
constexpr int kMaxBundleWords = 1024;
constexpr size_t kWordBytes = sizeof(uint32_t);
constexpr size_t kLeastBundleBytes = 316;  // two cameras and one short record
constexpr uint32_t kLastId = 9;

enum class IdForm { kInteger, kFloat };

// Empty when the version does not go with the length of the records.
std::optional<IdForm> idFormOf(const BundleHeader& header) {
  constexpr int kFloatSelector = 12;
  const int selector = header.version / 1000 % 10000;
  if (selector == 0 && header.wordsPerPair == kShortPairWords) return IdForm::kInteger;
  if ((selector == 1 || selector == 2) && header.wordsPerPair == kLongPairWords) return IdForm::kInteger;
  if (selector == kFloatSelector || header.version / 100000 % 10000 == kFloatSelector) return IdForm::kFloat;
  return std::nullopt;
}

int pairStart(const BundleHeader& header, int pairIndex) {
  return kHeaderWords + kWordsPerCamera * header.cameraCount + header.wordsPerPair * pairIndex;
}

bool isValid(const BundleHeader& header) {
  return header.cameraCount >= 2 && header.cameraCount <= 10 && header.pairCount >= 1 &&
         header.pairCount <= kMaxBundlePairs &&
         (header.wordsPerPair == kShortPairWords || header.wordsPerPair == kLongPairWords) &&
         header.totalWords >= pairStart(header, header.pairCount) && header.totalWords <= kMaxBundleWords;
}

// The header's word count is only a claim, so every read is checked against the real length.
bool holdsWords(ByteSpan bundle, int first, int count) { return (first + count) * kWordBytes <= bundle.size(); }

template <typename T>
T wordAt(ByteSpan bundle, int index) {
  return loadUnaligned<T>(&bundle[index * kWordBytes]);
}

uint32_t idAt(ByteSpan bundle, int index, IdForm form) {
  return form == IdForm::kFloat ? truncateTo<uint32_t>(wordAt<float>(bundle, index)) : wordAt<uint32_t>(bundle, index);
}

// A bundle taken out of its source, with a valid header.
class CaliBundle {
 public:
  CaliStatus open(const BundleSource& source) {
    if (source.raw) {
      if (source.bytes.size() < kLeastBundleBytes) return CaliStatus::kRejected;
      bytes = source.bytes.first(std::min(source.bytes.size(), entry_.size()));
    } else {
      int32_t length = 0;
      RETURN_IF_FAILED(readBundleEntry(source.bytes, entry_, &length, 0));
      bytes = ByteSpan(entry_).first(length);
    }
    RETURN_IF_FAILED(parseBundleHeader(bytes, header));
    const std::optional<IdForm> form = idFormOf(header);
    if (!form) return CaliStatus::kRejected;
    idForm = *form;
    if (source.raw && idForm == IdForm::kFloat) {
      header.pairCount = 1;
      if (header.wordsPerPair == kShortPairWords) header.cameraCount = 2;
    }
    return CaliStatus::kOk;
  }

  ByteSpan bytes;
  BundleHeader header;
  IdForm idForm = IdForm::kInteger;

 private:
  std::array<uint8_t, kMaxBundleWords * kWordBytes> entry_;
};

void convertCamera(const BundlePairRecord& pair, bool longForm, int index, Intrinsics& intrinsics, LensTerms& lens) {
  const BundlePairRecord::Camera& camera = pair.cameras[index];
  const BundlePairRecord::LongFormCamera& longCamera = pair.longFormCameras[index];
  const BundlePairRecord::Radial& radial = pair.radial[index];
  intrinsics = longForm ? longCamera.intrinsics : camera.intrinsics;
  lens = {.k1 = radial.k1,
          .k2 = radial.k2,
          .widthField = (longForm ? longCamera.p1 : camera.p1) + camera.width * kSizeFieldScale,
          .heightField = (longForm ? longCamera.p2 : camera.p2) + camera.height * kSizeFieldScale,
          .k3 = radial.k3,
          .odd = radial.odd};
}

}  // namespace

CaliStatus parseBundleHeader(ByteSpan bundle, BundleHeader& header) {
  if (bundle.size() < kLeastBundleBytes) return CaliStatus::kRejected;
  header = loadUnaligned<BundleHeader>(bundle.data());
  if (isValid(header)) return CaliStatus::kOk;

  std::array<int32_t, kHeaderWords> truncated;
  for (int i = 0; i < kHeaderWords; ++i) truncated[i] = truncateTo(wordAt<float>(bundle, i));
  header = std::bit_cast<BundleHeader>(truncated);
  return isValid(header) ? CaliStatus::kOk : CaliStatus::kRejected;
}

CaliStatus findBundleCamera(ByteSpan bundle, const BundleHeader& header, uint32_t id, BundleCamera& camera) {
  const std::optional<IdForm> form = idFormOf(header);
  if (!form) return CaliStatus::kRejected;
  for (int at = kHeaderWords; at < pairStart(header, 0) && holdsWords(bundle, at, 2); at += kWordsPerCamera) {
    if (idAt(bundle, at, *form) != id) continue;
    const auto asInteger = wordAt<int32_t>(bundle, at + 1);
    const auto asFloat = wordAt<float>(bundle, at + 1);
    camera = *form == IdForm::kFloat ? BundleCamera{id, truncateTo(asFloat), asFloat}
                                     : BundleCamera{id, asInteger, static_cast<float>(asInteger)};
    return CaliStatus::kOk;
  }
  return CaliStatus::kRejected;
}

CaliStatus findBundlePair(ByteSpan bundle, const BundleHeader& header, int32_t pairIndex, std::span<uint32_t> words,
                          PairIds& ids) {
  const std::optional<IdForm> form = idFormOf(header);
  if (!form || bundle.size() < kLeastBundleBytes || header.wordsPerPair > std::ssize(words) || pairIndex < 0 ||
      pairIndex >= header.pairCount) {
    return CaliStatus::kRejected;
  }
  const int start = pairStart(header, pairIndex);
  if (!holdsWords(bundle, start, header.wordsPerPair)) return CaliStatus::kRejected;

  const PairIds found = {idAt(bundle, start, *form), idAt(bundle, start + 1, *form)};
  BundleCamera camera;
  RETURN_IF_FAILED(findBundleCamera(bundle, header, found.narrower, camera));
  RETURN_IF_FAILED(findBundleCamera(bundle, header, found.wider, camera));
  std::memcpy(words.data(), &bundle[start * kWordBytes], header.wordsPerPair * kWordBytes);
  ids = found;
  return CaliStatus::kOk;
}

CaliStatus readVendorHeader760(const BundleSource& source, BundleSummary& summary) {
  summary = {};
  CaliBundle bundle;
  RETURN_IF_FAILED(bundle.open(source));
  summary = {bundle.header.cameraCount, bundle.header.pairCount, bundle.header.wordsPerPair};
  for (int pair = 0; pair < summary.pairCount; ++pair) {
    const int start = pairStart(bundle.header, pair);
    if (!holdsWords(bundle.bytes, start, 2)) return CaliStatus::kRejected;
    const PairIds ids = {idAt(bundle.bytes, start, bundle.idForm), idAt(bundle.bytes, start + 1, bundle.idForm)};
    if (ids.narrower > kLastId || ids.wider > kLastId) return CaliStatus::kRejected;
    summary.pairs[pair] = ids;
  }
  return CaliStatus::kOk;
}

CaliStatus readBundlePairRecord(const BundleSource& source, int32_t pairIndex, std::span<uint32_t> words,
                                BundlePairInfo& info) {
  CaliBundle bundle;
  const CaliStatus opened = bundle.open(source);
  info.bundleBytes = static_cast<int32_t>(bundle.bytes.size());
  RETURN_IF_FAILED(opened);

  std::array<uint32_t, kLongPairWords> record;
  PairIds ids;
  RETURN_IF_FAILED(findBundlePair(bundle.bytes, bundle.header, pairIndex, record, ids));
  // Ids above the last one pass: only the summary objects to them.
  const auto isReserved = [](uint32_t id) { return id == 0 || id == kLastId; };
  if (isReserved(ids.narrower) || isReserved(ids.wider) || bundle.header.wordsPerPair > std::ssize(words)) {
    return CaliStatus::kRejected;
  }
  std::copy_n(record.begin(), bundle.header.wordsPerPair, words.begin());
  info.ids = ids;
  info.wordCount = bundle.header.wordsPerPair;
  return CaliStatus::kOk;
}

CaliStatus readBundlePairBlock(const BundleSource& source, int32_t pairIndex, CaliBlock& block, BundlePairInfo& info) {
  std::array<uint32_t, kLongPairWords> words = {};
  RETURN_IF_FAILED(readBundlePairRecord(source, pairIndex, words, info));
  const auto pair = std::bit_cast<BundlePairRecord>(words);
  const bool longForm = info.wordCount == kLongPairWords;
  const BundlePairRecord::Pose& pose = longForm ? pair.longFormPose : pair.pose;
  block.rotation = pose.rotation;
  block.translation = pose.translation;
  convertCamera(pair, longForm, 0, block.narrower, block.narrowerLens);
  convertCamera(pair, longForm, 1, block.wider, block.widerLens);
  return CaliStatus::kOk;
}

}  // namespace zelvorin::calib
