// Boosted cascades whose features compare a few box means. They search whole frames, in windows of 20 x 20.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "face/cascade/cascade.h"

namespace zelvorin::face {

// View l holds at each pixel the mean of the box of side 2^l that starts there. The views of a set have one size and
// lie back to back in one block.
constexpr int kViewCount = 4;
using ViewSet = std::array<const FaceImage*, kViewCount>;

// Candidates of a point cascade are at x + y * row, where row is the length, in elements, of the rows of its 16-bit
// and squared integrals, which must be alike. A row shorter than a view would fold its right part into the next row.
constexpr FacePoint pointOf(int32_t position, int row) { return {position % row, position / row}; }
constexpr int32_t positionOf(FacePoint point, int row) { return point.y * row + point.x; }

// A box of the upright window.
struct FeaturePoint {
  int x = 0;
  int y = 0;
  int level = 0;

  static constexpr FeaturePoint decode(uint16_t code) { return {code & 31, code >> 5 & 31, code >> 10}; }
  constexpr uint16_t code() const { return static_cast<uint16_t>(x | y << 5 | level << 10); }
  constexpr int side() const { return 1 << level; }
  constexpr bool liesInWindow() const {
    return level >= 0 && level < kViewCount && std::min(x, y) >= 0 && std::max(x, y) + side() <= kWindowSide;
  }
};

// The bytes from a window's top-left pixel in view 0 to a point of the turned window.
int32_t pointOffset(FeaturePoint point, int orientation, const ViewSet& views);

// The first `pairs` points less the last `pairs` ones.
template <typename Offset>
[[gnu::always_inline]] inline int32_t pointFeatureValue(const uint8_t* window, const Offset* offsets, int pairs) {
  int32_t value = 0;
  for (int i = 0; i < pairs; ++i) {
    value += window[loadUnaligned<Offset>(offsets + i)] - window[loadUnaligned<Offset>(offsets + pairs + i)];
  }
  return value;
}

struct PointStage {
  int32_t threshold = 0;
  int32_t count = 0;
  const uint8_t* pointCodes = nullptr;            // in the cascade's table
  std::array<int32_t, kPointTypeCount> counts{};  // of features with 2, 4, 6 and 8 points
  int32_t firstPoint = 0;                         // in each run of offsets
  int32_t pointCount = 0;
  const uint8_t* params = nullptr;  // in the table of the root, like the lookup tables
  const uint8_t* luts = nullptr;
};

// A set of views, and for each orientation a run with room for one 32-bit offset per point.
struct PointOffsets {
  explicit PointOffsets(MemHandle mem) : runs(mem) {}

  ViewSet views{};
  Buffer<int32_t> runs;

  size_t start(const PointStage& stage, int orientation) const {
    return (orientation - 1) * (runs.size() / kOrientationCount) + stage.firstPoint;
  }
  const int32_t* of(const PointStage& stage, int orientation) const { return runs.data() + start(stage, orientation); }
};

struct PointCascade : Cascade {
  explicit PointCascade(MemHandle mem) : Cascade(mem), stages(mem), setA(mem), setB(mem) {}

  Buffer<PointStage> stages;
  PointOffsets setA;
  PointOffsets setB;  // for pairWindowNorm only
};

// The row length of the integrals bound to the cascade, which its candidates' positions count in.
inline int positionRowOf(const PointCascade& cascade) { return cascade.sums16.cols; }

// Reads a root table or, given its parent, the table of a mirrored cascade. The cascade points into both tables, but
// does not need the parent cascade afterwards. Null when memory runs out or the table is malformed.
PointCascade* loadPointCascade(MemHandle mem, const PointCascade* parent, ModelTable table, int scaleCount);
inline void freePointCascade(PointCascade* cascade, MemHandle mem) { destroyObject(mem, cascade); }

// Binds the images and works out the 32-bit offsets that evalPointCascade reads.
void preparePointCascade(PointCascade& cascade, const IntegralImages& images, const ViewSet& views);

// Must come before a normalisation. It takes both plain integrals as 16-bit. A scale of 0 or less changes nothing.
inline void setCascadeScaleU16(PointCascade& cascade, double scale) { cascade.setCorners(scale, 2); }

// Normalise candidates of the bound integrals, or of a 16-bit integral with rows of 256.
void pointCandidateInvStdDev(const PointCascade& cascade, int scaleIndex, std::span<Candidate> candidates);
void pointCandidateInvStdDevW256(const PointCascade& cascade, int scaleIndex, std::span<Candidate> candidates);

// Tests a normalised candidate from `firstStage` on: kWindowPassed, or -i when stage i fails. The score is always
// written, and divides by the stages from the first one on. The whole window must lie inside the views.
int evalPointCascade(const PointCascade& cascade, Candidate candidate, int orientation, int32_t& score, int firstStage);

// The pixel-pair variant keeps two 16-bit offsets in a word, so the views of a set must total less than 64 KiB. It
// takes the place of preparePointCascade, and both plain integrals are 16-bit.
void bindPointCascadeImages(PointCascade& cascade, const IntegralImages& images, const ViewSet& viewsA,
                            const ViewSet& viewsB);

// The sum of a stage's votes over its 16-bit offsets.
int32_t pointPairScore(const PointStage& stage, const int32_t* offsetPairs, int32_t inv, const uint8_t* window);

// evalPointCascade on set A, for a candidate at x + y * 256. The score divides by all the stages.
int evalPairCascade(const PointCascade& cascade, Candidate candidate, int orientation, int32_t& score, int firstStage);

// Normalises and tests a window of set B at scale 1. A flat window gives 0 and a score of 0.
int pairWindowNorm(const PointCascade& cascade, FacePoint origin, int orientation, int32_t& score);

}  // namespace zelvorin::face
