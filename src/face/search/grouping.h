// From hits to faces. When scratch memory runs out, these leave the hits as they are.
#pragma once

#include "face/search/frame_search.h"

namespace zelvorin::face {

// Moves every class of two or more similar raw hits of one orientation to `groups`, as its average.
void mergeCandidateLists(MemHandle mem, const HitList& rawHits, const HitList& groups, int orientation,
                         const HitList& scratch);

// Gives the groups to the slots that they cover, and the best of the others new slots; the rest stay in the list.
// True when the table is full and no slot went without a face.
bool groupCandidates(FrameSearch& search, const HitList& groups);

// Compacts the slots, and fills the free ones with the raw hits that score well enough to count on their own.
void admitLeftoverHits(FrameSearch& search);

// Hit by hit, as verification does it: when the newest one has a similar one that is still unmerged, their average goes
// to `groups` and through groupCandidates, whose result this is.
bool mergeCandidates(FrameSearch& search, const HitList& hits, const HitList& groups);

// Drops the hits that mergeCandidates has merged and gives the others their height back, in both lists. Returns their
// number.
int keepUnmergedHits(const HitList& hits, const HitList& copy);

}  // namespace zelvorin::face
