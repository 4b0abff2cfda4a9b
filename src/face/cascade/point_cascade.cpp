/*
 * Loads point cascades and scores windows with them. Loading checks every stage and leaves
 * pointers into the tables; binding then turns each point into a byte offset for the current
 * views, in all four orientations. A test walks a stage's offsets, parameters and lookup tables in
 * step and adds up the votes. Set A holds either 32-bit or 16-bit offsets, depending on which
 * function bound it last, and has to be read at the same width. New views of another size need a
 * new binding.
 */
#include "face/cascade/point_cascade.h"

namespace zelvorin::face {
namespace {

FeaturePoint pointAt(const PointStage& stage, int index) {
  return FeaturePoint::decode(loadUnaligned<uint16_t>(stage.pointCodes + 2 * ptrdiff_t{index}));
}

// Fills the stage array, and returns the number of points; -1 when the table is malformed or contradicts the parent.
int readStages(PointCascade& cascade, const PointCascade* parent, TableReader& reader) {
  int pointCount = 0;
  for (int i = 0; i < cascade.stageCount; ++i) {
    const auto record = reader.read<PointStageRecord>();
    if (!countsAddUp(record.counts, record.count)) return -1;
    // A mirrored stage borrows parameters and lookup tables by feature position, so its counts
    // must equal the parent's type by type, not just in total.
    if (parent != nullptr && (i >= parent->stages.count() || record.counts != parent->stages[i].counts)) return -1;

    int64_t points = 0;
    // Counts of {3, 2, 0, 1} make 6 + 8 + 0 + 8 = 22 points, hence 44 bytes of codes. The sum is
    // 64-bit because the counts are still unchecked against the table's size.
    for (int pairs = 1; pairs <= kPointTypeCount; ++pairs) points += int64_t{2} * pairs * record.counts[pairs - 1];
    PointStage stage{record.threshold, record.count, reader.take(2 * points),
                     record.counts,    pointCount,   static_cast<int32_t>(points)};
    const int64_t count = record.count;
    stage.params = parent != nullptr ? parent->stages[i].params : reader.take(count * int64_t{sizeof(FeatureParams)});
    stage.luts = parent != nullptr ? parent->stages[i].luts : reader.take(count * kLutBytes);
    if (!reader.ok() || failed(cascade.stages.append(stage))) return -1;

    // The evaluators add offsets without checking them, so a box that leaves the window has to be
    // refused here.
    for (int point = 0; point < stage.pointCount; ++point) {
      if (!pointAt(stage, point).liesInWindow()) return -1;
    }
    pointCount += stage.pointCount;
  }
  // Bytes left over mean that the counts do not describe this table, which is then refused.
  return reader.endedExactly() ? pointCount : -1;
}

// Writes the offsets at the width of Offset. Stage starts count 32-bit elements at either width,
// so 16-bit offsets fill just the first half of a stage's room: 22 points take 44 of 88 bytes, and
// the next stage still starts where start() says.
template <typename Offset>
void placePoints(const PointCascade& cascade, PointOffsets& set, const ViewSet& views) {
  set.views = views;
  for (int orientation = 1; orientation <= kOrientationCount; ++orientation) {
    for (const PointStage& stage : cascade.stages) {
      auto* run = reinterpret_cast<Offset*>(set.runs.data() + set.start(stage, orientation));
      for (int i = 0; i < stage.pointCount; ++i) {
        storeUnaligned(run + i, static_cast<Offset>(pointOffset(pointAt(stage, i), orientation, views)));
      }
    }
  }
}

// Features must come in table order, from one pair to four, because the three pointers advance
// together and nothing else ties a feature to its parameters and lookup table. The sum is unsigned
// so that an overflow wraps instead of being undefined.
template <typename Offset>
int32_t sumVotes(const PointStage& stage, const Offset* offsets, int32_t inv, const uint8_t* window) {
  const uint8_t* params = stage.params;
  const uint8_t* lut = stage.luts;
  uint32_t sum = 0;
#pragma GCC unroll 4
  for (int pairs = 1; pairs <= kPointTypeCount; ++pairs) {
    for (int left = stage.counts[pairs - 1]; left > 0; --left) {
      sum += featureVote(pointFeatureValue(window, offsets, pairs), inv, loadUnaligned<FeatureParams>(params), lut);
      offsets += 2 * pairs;
      params += sizeof(FeatureParams);
      lut += kLutBytes;
    }
  }
  return static_cast<int32_t>(sum);
}

// Points into view 0 whatever a feature's level; the offsets themselves carry the step to the
// other views.
const uint8_t* windowAt(const PointOffsets& set, FacePoint origin) {
  return set.views[0]->view().row(origin.y) + origin.x;
}

// A whole window can exceed 16 bits; its upper and lower halves cannot.
int32_t sumInHalves(const Cascade& cascade, const WindowCorners& corners, ptrdiff_t index, int rowLength) {
  // The corners are byte pointers into 16-bit rows, hence the factor 2: a height of 20 and rows of
  // 256 give 10 * 256 * 2 = 5120. Both halves share the middle corners, so no pixel is lost or
  // counted twice. Even 20 x 10 pixels of 255 make just 51,000, which fits 16 bits.
  const ptrdiff_t halfwayBytes = ptrdiff_t{cascade.windowHeight >> 1} * rowLength * 2;
  const uint8_t* middleLeft = corners.topLeft + halfwayBytes;
  const uint8_t* middleRight = corners.topRight + halfwayBytes;
  const WindowCorners upper{corners.topLeft, corners.topRight, middleLeft, middleRight};
  const WindowCorners lower{middleLeft, middleRight, corners.bottomLeft, corners.bottomRight};
  return upper.sumAt<uint16_t>(index) + lower.sumAt<uint16_t>(index);
}

int testPairs(const PointCascade& cascade, const PointOffsets& set, FacePoint origin, int32_t inv, int orientation,
              int32_t& score, int firstStage) {
  const uint8_t* window = windowAt(set, origin);
  const StageRun run = runStages(cascade, firstStage, [&](const PointStage& stage) {
    return pointPairScore(stage, set.of(stage, orientation), inv, window);
  });
  score = run.score(cascade.stageCount);
  return run.result;
}

}  // namespace

// Orientation 2 is a quarter turn counterclockwise, 3 a quarter turn clockwise and 4 a half turn.
// Mirroring subtracts the side as well, since a box is named by its top-left corner. A box at (3,
// 5) of level 2 has side 4, so it mirrors to 13 and 11, and orientation 2 puts it at column 5, row
// 13. In views of 320 x 240 without padding, its offset is 2 * 76,800 + 13 * 320 + 5 = 157,765.
int32_t pointOffset(FeaturePoint point, int orientation, const ViewSet& views) {
  const int mirroredX = kWindowSide - point.x - point.side();
  const int mirroredY = kWindowSide - point.y - point.side();
  const std::array<FacePoint, kOrientationCount> turned = {
      {{point.x, point.y}, {point.y, mirroredX}, {mirroredY, point.x}, {mirroredX, mirroredY}}};
  const auto [column, row] = turned[orientation - 1];
  return point.level * views[0]->rowStep * views[0]->height + row * views[point.level]->rowStep + column;
}

PointCascade* loadPointCascade(MemHandle mem, const PointCascade* parent, ModelTable table, int scaleCount) {
  Owned<PointCascade> cascade = makeOwned<PointCascade>(mem, mem);
  TableReader reader(table);
  if (!cascade || table.size() > kMaxBlockBytes || !cascade->readHeader(reader, scaleCount)) return nullptr;
  const int64_t pointCount = readStages(*cascade, parent, reader);
  // Reserves room for both sets but places no points, as the offsets depend on views that are not
  // known yet.
  if (pointCount < 0 || failed(cascade->setA.runs.allocate(kOrientationCount * pointCount)) ||
      failed(cascade->setB.runs.allocate(kOrientationCount * pointCount))) {
    return nullptr;
  }
  return cascade.release();
}

// Leaves set B alone, so pairWindowNorm cannot be used after this.
void preparePointCascade(PointCascade& cascade, const IntegralImages& images, const ViewSet& views) {
  cascade.bind(images);
  placePoints<int32_t>(cascade, cascade.setA, views);
}

void pointCandidateInvStdDev(const PointCascade& cascade, int scaleIndex, std::span<Candidate> candidates) {
  for (auto& [position, inv] : candidates) {
    const int32_t sum = sumInHalves(cascade, cascade.sum16Corners, position, positionRowOf(cascade));
    const int64_t spread = cascade.spread(cascade.areas[scaleIndex], sum, position);
    // A spread below 0 counts as 0, since the cast to unsigned would turn it into a huge value.
    inv = inverseDeviation(static_cast<uint64_t>(std::max<int64_t>(spread, 0)));
  }
}

void pointCandidateInvStdDevW256(const PointCascade& cascade, int scaleIndex, std::span<Candidate> candidates) {
  for (auto& [position, inv] : candidates) {
    const int32_t sum = sumInHalves(cascade, cascade.sum16Corners, position, 256);
    // The sums have rows of 256 here, while the squares keep their own row length, so the position
    // has to be converted for them.
    const int64_t spread = cascade.spread(cascade.areas[scaleIndex], sum, cascade.squareIndexOf256(position));
    inv = inverseDeviation(static_cast<uint64_t>(spread));
  }
}

int evalPointCascade(const PointCascade& cascade, Candidate candidate, int orientation, int32_t& score,
                     int firstStage) {
  const uint8_t* window = windowAt(cascade.setA, pointOf(candidate.position, positionRowOf(cascade)));
  const StageRun run = runStages(cascade, firstStage, [&](const PointStage& stage) {
    return sumVotes(stage, cascade.setA.of(stage, orientation), candidate.inv, window);
  });
  score = run.score(cascade.stageCount - firstStage);
  return run.result;
}

void bindPointCascadeImages(PointCascade& cascade, const IntegralImages& images, const ViewSet& viewsA,
                            const ViewSet& viewsB) {
  cascade.bind(images);
  // Four views of 120 x 120 take 57,600 bytes, so any offset within them fits 16 bits.
  placePoints<uint16_t>(cascade, cascade.setA, viewsA);
  placePoints<uint16_t>(cascade, cascade.setB, viewsB);
}

int32_t pointPairScore(const PointStage& stage, const int32_t* offsetPairs, int32_t inv, const uint8_t* window) {
  // The offsets were stored as 16-bit values in a buffer of 32-bit words, so the pointer is turned
  // back before reading.
  return sumVotes(stage, reinterpret_cast<const uint16_t*>(offsetPairs), inv, window);
}

int evalPairCascade(const PointCascade& cascade, Candidate candidate, int orientation, int32_t& score, int firstStage) {
  // Rows of 256 are fixed here, whatever integrals are bound: position 2565 is x = 5, y = 10.
  const FacePoint origin{candidate.position & 255, candidate.position >> 8};
  return testPairs(cascade, cascade.setA, origin, candidate.inv, orientation, score, firstStage);
}

int pairWindowNorm(const PointCascade& cascade, FacePoint origin, int orientation, int32_t& score) {
  const int rowLength = cascade.sums.cols;
  const int32_t sum = sumInHalves(cascade, cascade.sumCorners, origin.y * rowLength + origin.x, rowLength);
  // The last scale is scale 1, the size at which the points are placed. The sums and squares may
  // differ in row length, so each gets its own index.
  const int64_t spread =
      cascade.spread(cascade.areas[cascade.scaleCount - 1], sum, origin.y * cascade.squares.cols + origin.x);
  if (spread <= 0) {
    score = 0;
    return 0;
  }
  const int32_t inv = inverseDeviation(static_cast<uint64_t>(spread));
  return testPairs(cascade, cascade.setB, origin, inv, orientation, score, 0);
}

}  // namespace zelvorin::face
