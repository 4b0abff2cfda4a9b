// Produces the point pairs of one frame: corners of the reference image, found in the background while other stages
// run, are tracked into the current image from where the dense flow predicts them.
//
// One thread drives a tracker. Images are gray, YUV444P, NV12 or NV21; any other format gives kUnsupported.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "align/motion/match_list.h"
#include "runtime/planar_image.h"

namespace zelvorin::align {

class FeatureTracker;

// Also makes `mem` the allocator of the whole toolkit, in which running out of memory is fatal.
void createFeatureTracker(FeatureTracker** handle, MemHandle mem);

// Waits for the detection, frees the tracker and clears the handle. A null handle or tracker is ignored.
void destroyFeatureTracker(FeatureTracker** handle);

struct FeatureTrackerDeleter {
  void operator()(FeatureTracker* tracker) const { destroyFeatureTracker(&tracker); }
};
using OwnedFeatureTracker = std::unique_ptr<FeatureTracker, FeatureTrackerDeleter>;

inline OwnedFeatureTracker makeFeatureTracker(MemHandle mem) {
  FeatureTracker* tracker = nullptr;
  createFeatureTracker(&tracker, mem);
  return OwnedFeatureTracker(tracker);
}

// Makes `rect` of `image` (null: everything) the reference and starts the detection. Its pixels must stay alive and
// unchanged until the tracker is destroyed. `modeFlag` asks for stronger corners and a larger tracking window.
// kBadArgument for a null tracker, or a rectangle that is empty or leaves the image.
Status featureTrackerStart(FeatureTracker* tracker, const PlanarImage& image, const ImageRect* rect, bool modeFlag);

// Fills `list` with one pair per corner, accepted or rejected; its displacement is the motion that the flow missed.
// The flow maps cover the reference at any one size, and `lut` maps the current image's levels to the reference's.
// The count is 0 for a null or unstarted tracker, and on failure.
Status featureTrackerTrackWithFlow(FeatureTracker* tracker, const PlanarImage& current, Plane<const float> flowX,
                                   Plane<const float> flowY, MatchList& list, std::span<const uint8_t, 256> lut);

// Tracks the undecided pairs back into the reference, and rejects in backFlags those that miss their corner. `lut`
// maps the reference's levels to the current image's. A null tracker changes nothing.
Status featureTrackerTrack(FeatureTracker* tracker, const PlanarImage& current, MatchList& list,
                           std::span<const uint8_t, 256> lut);

// Stops the toolkit's threads, which the tracking starts.
void releaseTrackerThreadPool();

}  // namespace zelvorin::align
