// Regrades the tracks of a MatchList by what the dense maps say about the spots they start from.
#pragma once

#include <cstdint>

#include "align/motion/match_list.h"
#include "fusion/frame_class.h"
#include "runtime/plane.h"

namespace zelvorin::fusion {

// With this many tracks a frame is well tracked, however soft its texture.
constexpr int kManyTracks = 1200;

// The usableCount from which the undecided tracks are more than noise, and point to a second motion.
constexpr int usableThreshold(int trackCount) { return trackCount > 2159 ? trackCount / 60 : 35; }

// A work image, and the factor from the crop pixels of a track to its own.
struct TrackMap {
  Plane<const uint8_t> plane;
  float scale = 1;

  // Positions beyond the plane read its edge.
  uint8_t under(const align::MatchList& list, int track) const;
};

struct TrackFilter {
  TrackMap flowVariation;
  int evenBelow = 0;  // where the variation is lower, an undecided track has no depth edge to excuse it
  int width = 0;      // of the frame from whose edges the usable tracks keep their distance
  int height = 0;
};

// Rejects the undecided tracks that lie on even flow among mostly accepted ones, and sets usableCount, the undecided
// tracks that remain well inside the frame, and rejectedCount, those that were rejected before. A softly textured
// frame with many of the latter becomes kPoorlyTracked.
Status filterPointsByGrid(MemHandle mem, const TrackFilter& filter, align::MatchList& list, FrameClass& frameClass);

// Rejects every undecided track on even flow, whatever its neighbours, and counts usableCount again.
void filterPointsByMask(const TrackFilter& filter, align::MatchList& list);

// Rejects the accepted tracks within `radius` of a set pixel of the mask, unless they are strong corners that matched
// well.
Status validatePoints(align::MatchList& list, TrackMap mask, int radius);

}  // namespace zelvorin::fusion
