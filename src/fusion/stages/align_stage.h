// Checks and corrects the dense flow with sparse tracks at the crop's full resolution.
#pragma once

#include "fusion/engine.h"

namespace zelvorin::fusion {

// Fills the engine's matchList, takes the motion that the tracks still show out of the flow maps, and may turn the
// frame class kPoorlyTracked. It uses up the engine's tracker. `outView` is the output's crop, on which the tracker was
// started. kUnsupported, also noted in the metadata, when nothing was tracked or no motion fits the tracks.
// kOutOfMemory when memory runs out; the metadata notes that too where it ran out inside a motion fit.
Status alignStage(FusionEngine& engine, const PlanarImage& narrower, const PlanarImage& outView);

// The grids of the motion fields that the stage fits to the tracks.
enum class TrackGrid {
  kCoarse,  // of the frame's matchList, which the later stages read: a vertex every 128 crop pixels
  kFine,    // of a textured frame's first fit: a vertex every 32
};

// Creates `list` empty, with room for the most tracks that the stage takes, for the crop `outView` and that grid.
Status createTrackList(MemHandle mem, align::MatchList& list, const PlanarImage& outView, TrackGrid grid);

// The part of the stage between the motion fits and the backward check: rejects the undecided tracks of matchList on
// even flow, the more readily the less depth the frame has, and counts the usable ones. `narrower` and `outView` give
// only their sizes.
Status filterTracks(FusionEngine& engine, const PlanarImage& narrower, const PlanarImage& outView);

// The part of the stage after the backward check: the accepted tracks of matchList within a quarter of the disparity
// spread of a set pixel of contrastMask stay accepted only when they are strong corners that matched well.
Status gradeTracksOnContrast(FusionEngine& engine, const PlanarImage& outView);

// After the stage: a softly textured frame with depth and fewer than kManyTracks tracks becomes kFewTracks.
void reclassifyByTrackCount(FusionEngine& engine);

// Notes in the metadata that the frame could not be aligned. Returns kOutOfMemory when that is the `cause`, so that the
// frame's outcome can tell it, and kUnsupported otherwise.
Status failAlignment(FusionEngine& engine, Status cause = Status::kUnsupported);

}  // namespace zelvorin::fusion
