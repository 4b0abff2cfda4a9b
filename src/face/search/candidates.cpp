#include "face/search/candidates.h"

#include <cstdlib>
#include <numeric>

namespace zelvorin::face {
namespace {

constexpr int kHalfWindow = kWindowSide / 2;

// Small windows in a frame that is mostly skin-coloured also need edges.
constexpr float kDensityScaleLimit = 2.5f;
constexpr int kMinMeanGradient = 20;

// The stages that every candidate goes through before the survivors face the rest.
constexpr int kCoarseEarlyStages = 2;
constexpr int kPairedEarlyStages = 3;

PointCascade& cascadeOf(const FrameSearch& search, int pose) { return *search.context.cascades.point[pose]; }

bool liesOnSkin(const FrameSearch& search, FacePoint origin) {
  const int toCentre = search.level.padded ? kHalfWindow - kPadding : kHalfWindow;
  const auto inMap = [&](int at) { return static_cast<int>(int64_t{at + toCentre} * search.level.scaleQ10 >> 11); };
  return search.context.images.skinMap->view().row(inMap(origin.y))[inMap(origin.x)] != 0;
}

struct EarlyTest {
  int stages;
  int skipDistance;
  bool skipFlat;
};

// Copies the candidates that pass the first stages to `room`, and returns those.
std::span<Candidate> testEarlyStages(FrameSearch& search, int pose, std::span<const Candidate> candidates,
                                     std::span<Candidate> room, EarlyTest test) {
  PointCascade& cascade = cascadeOf(search, pose);
  const StageLimit limit(cascade, test.stages);
  size_t survivors = 0;
  int32_t previousPosition = -1;
  bool previousPassed = false;
  for (const Candidate& candidate : candidates) {
    if ((test.skipFlat && candidate.inv == 0) ||
        pointInRectPacked(search.knownFaces, candidate.position, search.positionRow()))
      continue;
    if (!previousPassed && candidate.position - previousPosition < test.skipDistance) continue;
    int32_t score = 0;
    previousPosition = candidate.position;
    previousPassed = evalPointCascade(cascade, candidate, search.context.orientation, score, 0) == kWindowPassed;
    if (previousPassed && survivors < room.size()) room[survivors++] = candidate;
  }
  return room.first(survivors);
}

// Runs the remaining stages on `candidates[0]`, and records it when it passes.
int testLateStages(FrameSearch& search, int pose, std::span<const Candidate> candidates, int firstStage) {
  int32_t score = 0;
  const int result =
      evalPointCascade(cascadeOf(search, pose), candidates[0], search.context.orientation, score, firstStage);
  if (result == kWindowPassed) verifyPointCandidate(search, pose, candidates, score);
  return result;
}

// The window with the same centre in views 1.2 times as large.
Candidate carriedOver(const FrameSearch& search, Candidate candidate) {
  const auto enlarged = [](int at) { return ((at * 78643 + 32768) >> 16) + 2; };
  const FacePoint origin = search.pointOf(candidate.position);
  return {search.positionOf({enlarged(origin.x), enlarged(origin.y)}), candidate.inv};
}

// The carried candidates follow the list, by orientation and then by pose.
size_t carriedStart(const FrameSearch& search, int pose, CandidateList list) {
  int start = list.count;
  for (int orientation = 1; orientation <= search.context.orientation; ++orientation) {
    const auto& counts = search.carriedCounts[orientation - 1];
    start = std::accumulate(counts.begin(),
                            counts.begin() + (orientation < search.context.orientation ? kPoseCount : pose), start);
  }
  return static_cast<size_t>(start);
}

}  // namespace

void buildCandidateMap(Plane<const uint8_t> gray, Plane<uint32_t> edgeIntegral) {
  const int last = gray.width - 1;
  std::fill_n(edgeIntegral.row(0), gray.width, 0);
  for (int y = 1; y < gray.height - 1; ++y) {
    const uint8_t* row = gray.row(y);
    const uint32_t* above = edgeIntegral.row(y - 1);
    uint32_t* out = edgeIntegral.row(y);
    uint32_t running = out[0] = 0;
    for (int x = 1; x < last; ++x) {
      running += std::abs(row[x + 1] - row[x - 1]) + std::abs(row[x + gray.stride] - row[x - gray.stride]);
      out[x] = above[x] + running;
    }
    out[last] = above[last] + out[last - 1];
  }
}

bool maskDensityTest(const FrameSearch& search, int32_t position, int threshold) {
  const int scaleQ10 = truncateTo(search.level.scale * 1024 + 0.5);
  const FacePoint origin = search.pointOf(position);
  const int side = ((kWindowSide - 2) * scaleQ10) >> 10;
  // The box starts one pixel right of the window's corner, but not lower. In a very tall image the rounded scale could
  // take it beyond the integral.
  const int left = ((origin.x + 1) * scaleQ10) >> 10;
  const int top = std::min((origin.y * scaleQ10) >> 10, search.workingSize.height - 2 - side);
  const Plane<const uint32_t> edges = search.context.images.edgeIntegral->view<uint32_t>();
  const uint32_t sum =
      edges.at(left, top) + edges.at(left + side, top + side) - edges.at(left + side, top) - edges.at(left, top + side);
  return sum >= int64_t{side} * side * threshold;
}

int collectCandidatePositions(const FrameSearch& search, std::span<Candidate> room, int stepQ10) {
  const PyramidLevel& level = search.level;
  const bool needsEdges = search.skinRich && !level.padded && static_cast<float>(level.scale) < kDensityScaleLimit;
  size_t count = 0;
  for (int down = 0; down <= (level.size.height - kWindowSide - 1) * 1024; down += stepQ10) {
    for (int across = 0; across <= (level.size.width - kWindowSide - 1) * 1024; across += stepQ10) {
      const FacePoint origin{(across + 512) >> 10, (down + 512) >> 10};
      if (count == room.size() || !liesOnSkin(search, origin)) continue;
      if (needsEdges && !maskDensityTest(search, search.positionOf(origin), kMinMeanGradient)) continue;
      room[count++] = {search.positionOf(origin)};
    }
  }
  return static_cast<int>(count);
}

void verifyCandidatesCoarse(FrameSearch& search, int pose, CandidateList list) {
  if (list.count == 0) return;
  rescaleCandidates(search.table, search.knownFaces, search.context.viewScale);
  const std::span<const Candidate> survivors = testEarlyStages(
      search, pose, list.room.first(list.count), list.room.subspan(list.count), {kCoarseEarlyStages, 2, false});
  for (size_t i = 0; i < survivors.size(); ++i) testLateStages(search, pose, survivors.subspan(i), kCoarseEarlyStages);
}

void verifyCandidatesByPose(FrameSearch& search, int pose, CandidateList list, int skipDistance) {
  if (list.count == 0) return;
  rescaleCandidates(search.table, search.knownFaces, search.context.viewScale);
  int32_t& carriedCount = search.carriedCounts[search.context.orientation - 1][pose];
  const std::span<Candidate> segment = list.room.subspan(carriedStart(search, pose, list));
  if (search.carryStep) {
    for (std::span<const Candidate> rest = segment.first(carriedCount); !rest.empty(); rest = rest.subspan(1)) {
      if (!pointInRectPacked(search.knownFaces, rest[0].position, search.positionRow()))
        testLateStages(search, pose, rest, kPairedEarlyStages);
    }
    return;
  }
  const std::span<const Candidate> survivors =
      testEarlyStages(search, pose, list.room.first(list.count), segment, {kPairedEarlyStages, skipDistance, true});
  for (size_t i = 0; i < survivors.size(); ++i) {
    const int result = testLateStages(search, pose, survivors.subspan(i), kPairedEarlyStages);
    if (result == kWindowPassed || -result >= kCarryStage) segment[carriedCount++] = carriedOver(search, survivors[i]);
  }
}

void verifyPointCandidate(FrameSearch& search, int pose, std::span<const Candidate> candidates, int32_t score) {
  const int orientation = search.context.orientation;
  const auto inWorking = [&](int at) { return (at * search.level.scaleQ10 + 512) >> 10; };
  const int size = inWorking(kWindowSide);
  const int padding = search.level.padded ? kPadding : 0;
  if (search.level.padded && size < kWindowSide) return;
  const auto record = [&](int32_t position, int32_t windowScore) {
    const FacePoint origin = search.pointOf(position);
    return search.rawHits.push({windowScore, faceCode(pose, orientation), inWorking(origin.x - padding),
                                inWorking(origin.y - padding), size, size});
  };
  const auto recordIfPassing = [&](int32_t position) {
    int32_t ownScore = 0;
    const Candidate neighbour{position, candidates[0].inv};
    const bool passed = evalPointCascade(cascadeOf(search, pose), neighbour, orientation, ownScore, 0) == kWindowPassed;
    if (passed) record(position, ownScore);
    return passed;
  };

  const int32_t position = candidates[0].position;
  if (!record(position, score)) return;
  const bool rightComesNext = candidates.size() > 1 && candidates[1].position == position + 1;
  if (rightComesNext || !recordIfPassing(position + 1)) recordIfPassing(position + search.positionRow());
}

void rescaleCandidates(const FaceSlotTable& table, const HitList& knownFaces, float scale) {
  const int factorQ10 = truncateTo(1024.0f / scale);
  const auto inViews = [&](int length) { return (factorQ10 * length) >> 10; };
  knownFaces.clear();
  for (const FaceSlot& slot : table.inUse()) {
    if (!slot.holdsFace()) continue;
    knownFaces.push({.x = inViews(slot.rect.left),
                     .y = inViews(slot.rect.top),
                     .size = inViews(slot.rect.width()),
                     .groupOrHeight = inViews(slot.rect.height())});
  }
}

bool pointInRectPacked(const HitList& boxes, int32_t position, int row) {
  if (boxes.empty()) return false;
  const FacePoint origin = pointOf(position, row);
  const int x = origin.x + kHalfWindow;
  const int y = origin.y + kHalfWindow;
  for (const RoiHit& box : boxes) {
    if (box.x < x && x < box.x + box.size && box.y < y && y < box.y + box.height()) return true;
  }
  return false;
}

}  // namespace zelvorin::face
