// Boosted cascades over rectangle features. They verify faces in a small region, at several window scales.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>

#include "face/cascade/cascade.h"
#include "face/cascade/rect_feature.h"

namespace zelvorin::face {

struct RectStage {
  int32_t threshold = 0;
  int32_t total = 0;
  std::array<int32_t, kRectTypeCount> counts{};  // of types 1 to 11
  int32_t firstFeature = 0;                      // among the cascade's features, and in each run of packed codes
  int32_t firstCode = 0;                         // in each run of offset codes
  const FeatureParams* params = nullptr;
  const uint8_t* ownLuts = nullptr;     // in the cascade's table
  const uint8_t* sharedLuts = nullptr;  // in the table of the root

  int32_t count(int type) const { return counts[type - 1]; }
};

// Serves one thread at a time.
struct RectCascade : Cascade {
  explicit RectCascade(MemHandle mem)
      : Cascade(mem), stages(mem), features(mem), params(mem), offsetCodes(mem), packedCodes(mem) {}

  Buffer<RectStage> stages;
  Buffer<RectFeature> features;
  Buffer<FeatureParams> params;
  int32_t codesPerRun = 0;
  Buffer<int32_t> offsetCodes;   // a run for each orientation and scale: the leading words of each FeatureOffsets
  Buffer<uint32_t> packedCodes;  // a run for each orientation: each PlacedFeature at scale 1
  std::bitset<kOrientationCount * kMaxScaleCount> placedRuns;
};

// Reads a root table or, given its parent, the table of a mirrored cascade. The cascade points into both tables, but
// does not need the parent cascade afterwards. Null when memory runs out or the table is malformed.
RectCascade* loadRectCascade(MemHandle mem, const RectCascade* parent, ModelTable table, int scaleCount);
inline void freeRectCascade(RectCascade* cascade, MemHandle mem) { destroyObject(mem, cascade); }

// Binds the images that the window tests read.
void prepareRectCascade(RectCascade& cascade, const IntegralImages& images);

// The codes of all stages for a prepared cascade. A run is worked out when it is first asked for: an engine often
// lives for one frame, in which it needs two or three of its hundred runs.
const int32_t* offsetCodeRun(RectCascade& cascade, int orientation, int scaleIndex);
const uint32_t* packedCodeRun(RectCascade& cascade, int orientation);

}  // namespace zelvorin::face
