/*
 * Loads rectangle cascades and works out where their features lie in the bound integrals. Loading
 * takes two passes: the first checks the stages and counts features and codes, the second decodes
 * the features into buffers of exactly that size. Placing waits until a run is requested, and then
 * fills the whole run for all stages. Binding images discards the placed runs, so pointers to
 * codes should be fetched again afterwards.
 */
#include "face/cascade/rect_cascade.h"

#include <cstring>

namespace zelvorin::face {
namespace {

// Four bytes for each rectangle, then p0 and p1.
constexpr int featureRecordBytes(int type) { return rectangleCount(type) * 4 + 8; }

int64_t featureBytes(const RectStage& stage) {
  // A checker stores one rectangle more than the other types, hence its 4 extra bytes: 10
  // features, 2 of them checkers, take 10 * 16 + 2 * 4 = 168.
  return int64_t{stage.total} * featureRecordBytes(kHalvesAcross) + int64_t{stage.count(kChecker)} * 4;
}

// Fills the stage array, and returns the number of features; -1 when the counts contradict the table or the parent.
int readStages(RectCascade& cascade, const RectCascade* parent, TableReader& reader) {
  int featureCount = 0;
  for (int i = 0; i < cascade.stageCount; ++i) {
    const auto record = reader.read<RectStageRecord>();
    if (!countsAddUp(record.counts, record.total)) return -1;
    if (parent != nullptr && (i >= parent->stages.count() || record.counts != parent->stages[i].counts)) return -1;

    // codesPerRun is still growing, so its value at this point is the number of codes in the
    // earlier stages, which is where this stage's codes start.
    RectStage stage{record.threshold, record.total, record.counts, featureCount, cascade.codesPerRun};
    const int64_t ownCount = stage.count(kHalvesAcross) + stage.count(kChecker);
    // Only skips the features; their buffers can be reserved once all stages have been counted.
    reader.take(featureBytes(stage));
    stage.ownLuts = reader.take(ownCount * kLutBytes);
    stage.sharedLuts =
        parent != nullptr ? parent->stages[i].sharedLuts : reader.take((stage.total - ownCount) * kLutBytes);
    if (!reader.ok() || failed(cascade.stages.append(stage))) return -1;

    featureCount += stage.total;
    for (int type = 1; type <= kRectTypeCount; ++type) cascade.codesPerRun += stage.count(type) * offsetCodeCount(type);
  }
  return reader.endedExactly() ? featureCount : -1;
}

bool readFeatures(RectCascade& cascade, RectStage& stage) {
  // Stays valid because the buffer was reserved in full beforehand and does not move while
  // features are appended.
  stage.params = cascade.params.end();
  // The features end where the own lookup tables begin, so their start is found by stepping back.
  const uint8_t* record = stage.ownLuts - featureBytes(stage);
  for (int type = 1; type <= kRectTypeCount; ++type) {
    for (int i = 0; i < stage.count(type); ++i, record += featureRecordBytes(type)) {
      const RectFeature feature{loadUnaligned<RectCode>(record), loadUnaligned<RectCode>(record + 4),
                                type == kChecker ? loadUnaligned<RectCode>(record + 8) : RectCode{}};
      if (!isWellFormed(type, feature)) return false;
      const auto [binStart, scale] = loadUnaligned<std::array<int32_t, 2>>(record + rectangleCount(type) * 4);
      cascade.features.appendReserved(feature);
      cascade.params.appendReserved({biasOf(binStart), scale});
    }
  }
  return true;
}

void placeRun(RectCascade& cascade, int orientation, int scaleIndex, int32_t* codes) {
  const WindowScale scale = windowScale(scaleIndex, cascade.scaleCount);
  const bool unscaled = scaleIndex == cascade.scaleCount - 1;
  const RectFeature* feature = cascade.features.data();
  // Packed codes do not depend on the scale index, so they have one run per orientation, filled
  // along with the last scale.
  uint32_t* packed = cascade.packedCodes.data() + (orientation - 1) * cascade.features.size();
  for (const RectStage& stage : cascade.stages) {
    for (int type = 1; type <= kRectTypeCount; ++type) {
      for (int i = 0; i < stage.count(type); ++i) {
        const PlacedFeature placed = placeRectFeature(type, *feature++, scale, orientation);
        const FeatureOffsets offsets = placed.offsets(1, cascade.sums.cols);
        // Copies just the leading words that the type uses, which keeps the run dense. The reader
        // must step by the same count.
        std::memcpy(codes, &offsets, offsetCodeCount(type) * sizeof(int32_t));
        codes += offsetCodeCount(type);
        if (unscaled) *packed++ = placed.packed();
      }
    }
  }
}

}  // namespace

RectCascade* loadRectCascade(MemHandle mem, const RectCascade* parent, ModelTable table, int scaleCount) {
  Owned<RectCascade> cascade = makeOwned<RectCascade>(mem, mem);
  TableReader reader(table);
  if (!cascade || table.size() > kMaxBlockBytes || !cascade->readHeader(reader, scaleCount)) return nullptr;
  const int64_t featureCount = readStages(*cascade, parent, reader);
  if (featureCount < 0 || failed(cascade->features.reserve(featureCount)) ||
      failed(cascade->params.reserve(featureCount)) ||
      failed(cascade->packedCodes.allocate(kOrientationCount * featureCount)) ||
      failed(cascade->offsetCodes.allocate(int64_t{kOrientationCount} * scaleCount * cascade->codesPerRun))) {
    return nullptr;
  }
  for (RectStage& stage : cascade->stages) {
    if (!readFeatures(*cascade, stage)) return nullptr;
  }
  return cascade.release();
}

void prepareRectCascade(RectCascade& cascade, const IntegralImages& images) {
  cascade.bind(images);
  // The offsets contain the row length of the sums, so runs placed for earlier images may no
  // longer fit.
  cascade.placedRuns.reset();
}

const int32_t* offsetCodeRun(RectCascade& cascade, int orientation, int scaleIndex) {
  assert(isOrientation(orientation) && scaleIndex >= 0 && scaleIndex < cascade.scaleCount);
  // With 25 scales, orientation 3 at scale index 24 is run 2 * 25 + 24 = 74.
  const int run = (orientation - 1) * cascade.scaleCount + scaleIndex;
  int32_t* codes = cascade.offsetCodes.data() + ptrdiff_t{run} * cascade.codesPerRun;
  if (!cascade.placedRuns[run]) {
    placeRun(cascade, orientation, scaleIndex, codes);
    cascade.placedRuns[run] = true;
  }
  return codes;
}

const uint32_t* packedCodeRun(RectCascade& cascade, int orientation) {
  // Called for its side effect: placing the last scale also writes the packed codes.
  offsetCodeRun(cascade, orientation, cascade.scaleCount - 1);
  return cascade.packedCodes.data() + (orientation - 1) * cascade.features.size();
}

}  // namespace zelvorin::face
