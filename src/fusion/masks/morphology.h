// Distance transforms, morphology and feathering. All distances are city-block distances, and all work is in place.
#pragma once

#include "fusion/masks/mask.h"
#include "runtime/status.h"
#include "runtime/thread.h"

namespace zelvorin::fusion {

// Each pixel becomes its distance, at most 254, to the nearest 0 pixel or to the outside of the plane.
void distanceToZero(Mask plane);
// Each pixel becomes its distance, at most 254, to the nearest 255 pixel.
void distanceToFull(Mask plane);

// The three below limit the radius to 250.

// Shrinks the regions that are not clear, from the plane's edges too. What remains is set.
void maskErode(Mask plane, int radius);
// Grows the set regions. Everything else becomes clear.
void maskDilate(Mask plane, int radius);
// Keeps the set regions, marks what lies within `radius` of them as kMaskRing and clears the rest.
void markDilationRing(Mask plane, int radius);

// Ramps the pixels that are not 0 up from the nearest 0 pixel, reaching 255 at maxDistance + 1. The rectangle is
// rounded down to even coordinates, and its outermost pixels are taken as distances already. False, with nothing
// changed, unless maxDistance is 1 to 253.
bool featherMask(Mask plane, int maxDistance, const ImageRect* rect = nullptr);

// Sets the 0 pixels to 255 and ramps the others down from them, reaching 0 at maxDistance + 1. kBadArgument, with
// nothing changed, unless maxDistance is 0 to 127.
Status featherMaskOutside(Mask plane, int maxDistance, const ImageRect* rect = nullptr);

enum class FeatherSide { kOutside, kInside };

// Softens the edge of the source's non-zero regions with a ramp on the given side of it. The two views may be the
// same. A view without data is ignored; different sizes give kBadArgument.
Status buildFeatherMask(ConstMask source, Mask destination, int maxDistance, FeatherSide side,
                        const ImageRect* rect = nullptr);

// The arguments of buildFeatherMask, for a background thread.
struct FeatherJob {
  ConstMask source;
  Mask destination;
  int maxDistance = 0;
  FeatherSide side = FeatherSide::kInside;
  const ImageRect* rect = nullptr;
};

void featherThreadMain(const FeatherJob& job);
// What the job points to must live until the join.
void startMaskThread(const FeatherJob& job, Worker& thread);
inline void joinMaskThread(Worker& thread) { thread.join(); }

}  // namespace zelvorin::fusion
