// Lists the windows of one pyramid level, and turns those that pass a point cascade into raw hits.
#pragma once

#include "face/search/frame_search.h"

namespace zelvorin::face {

// A candidate that gets this far is worth another look at the next scale.
constexpr int kCarryStage = 6;

// Integrates the gradient magnitude of `gray`: entry (x, y) covers its columns 1 to x and rows 1 to y.
void buildCandidateMap(Plane<const uint8_t> gray, Plane<uint32_t> edgeIntegral);

// True when the mean gradient under the window is at least `threshold`.
bool maskDensityTest(const FrameSearch& search, int32_t position, int threshold);

// Lists the windows on skin at a step in Q10, as far as there is room, and returns their number.
int collectCandidatePositions(const FrameSearch& search, std::span<Candidate> room, int stepQ10);

// Normalised candidates at the front of the memory that their tests may also use. Candidates for which there is no
// room are dropped.
struct CandidateList {
  std::span<Candidate> room;
  int count = 0;
};

// These test a list in the context's orientation. After an early failure the windows less than `skipDistance` further
// on, 2 in the coarse zone, are not tested.
void verifyCandidatesCoarse(FrameSearch& search, int pose, CandidateList list);
void verifyCandidatesByPose(FrameSearch& search, int pose, CandidateList list, int skipDistance);

// Records the hit of `candidates[0]`, and of one neighbour that passes too.
void verifyPointCandidate(FrameSearch& search, int pose, std::span<const Candidate> candidates, int32_t score);

// Maps the faces found so far into views of this scale.
void rescaleCandidates(const FaceSlotTable& table, const HitList& knownFaces, float scale);

// True when the centre of the window at `position`, in rows of `row`, lies strictly inside one of the boxes.
bool pointInRectPacked(const HitList& boxes, int32_t position, int row);

}  // namespace zelvorin::face
