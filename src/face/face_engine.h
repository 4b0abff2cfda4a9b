// The face detector's interface: it verifies the faces that come with a frame, searches whole frames, and follows a
// face by its colours. An engine serves one thread at a time, and every call takes the manager that created it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "face/orientation.h"
#include "runtime/geometry.h"
#include "runtime/memory.h"
#include "runtime/planar_image.h"

namespace zelvorin::face {

using FaceRect = InclusiveRect;

// The caller owns both arrays. A code that goes in is an orientation, 1 to 4. One that comes out is the orientation
// again, or for a face rolled by 30 degrees one of 5 to 12: counter-clockwise from upright, the twelve directions are
// 1, 5, 6, 2, 7, 8, 4, 9, 10, 3, 11, 12.
struct FaceList {
  FaceRect* rects = nullptr;
  int32_t count = 0;
  int32_t* codes = nullptr;
};

// The orientations that FaceEngine_Detect searches. Where there are several, the first face found settles on one.
enum SearchMode : int32_t {
  kSearchThreeOrientations = 2,  // all but upside down
  kSearchUpright = 3,
  kSearchTopAtLeft = 4,
  kSearchTopAtRight = 5,
  kSearchUpsideDown = 6,
  kSearchCurrentOrientation = 7,
  kSearchAllOrientations = 8,
  kSearchResetToUpright = 9,
};

struct FaceEngine;
struct FaceModel;

// An unknown mode is taken as 2. Frames are searched and tracked at 20 * sizeFactor pixels, 60 at least. kBadArgument
// for maxFaces below 1 or sizes too large to allocate; kFailed when a cascade cannot be loaded. `*engine` is written
// on success only.
Status FaceEngine_Create(MemHandle mem, FaceEngine** engine, int32_t mode, int32_t sizeFactor, int32_t maxFaces);

// A null engine is ignored. It always succeeds.
Status FaceEngine_Destroy(MemHandle mem, FaceEngine* engine);

struct FaceEngineDeleter {
  MemHandle mem = kHeap;
  void operator()(FaceEngine* engine) const { static_cast<void>(FaceEngine_Destroy(mem, engine)); }
};
using OwnedFaceEngine = std::unique_ptr<FaceEngine, FaceEngineDeleter>;

// Writes the faces of `in` that the image confirms to `out`, which needs room for maxFaces. They come in another order
// and with refined square boxes, which may leave the image. Only the first maxFaces faces with an orientation code can
// be reported, and only those wholly inside the image; a null or empty `in` leaves `out` untouched. `width` and
// `height` must be positive and are otherwise ignored. With allPoses 0 only frontal faces are tried, coarsely; with 1
// all poses at all sizes; with any other value all poses at the given size.
Status FaceEngine_Process(MemHandle mem, FaceEngine* engine, const PlanarImage* image, FaceList* out,
                          const FaceList* in, int32_t width, int32_t height, int32_t allPoses);

// Replaces the cascades by those of ten records, each an int32 length and a table: the five point tables, then the
// five rectangle tables. The buffer is copied. kFailed, with the old cascades kept, when a record is rejected.
Status FaceEngine_ReloadModels(MemHandle mem, std::span<const uint8_t> models, FaceEngine* engine);

// Sees the faces so far, in frame pixels, whenever a search has found one. Some may yet be dropped.
using FaceCallback = void (*)(const FaceList* faces, void* data);

// Searches a frame, and writes up to maxFaces faces to `out`. `knownFaces` are left out of the search, which then keeps
// to the orientation of the first of them. A frame over seven times as long as it is wide leaves `out` untouched.
Status FaceEngine_Detect(MemHandle mem, FaceEngine* engine, const PlanarImage* frame, FaceList* out,
                         const FaceList* knownFaces = nullptr, FaceCallback callback = nullptr,
                         void* callbackData = nullptr);

// Learns the colours of the targets, in the poses and the orientation that the last search or verification left.
// `*model` receives the first one's model, which the engine owns, or null when its box is not square.
Status FaceEngine_SetTrackTargets(MemHandle mem, FaceEngine* engine, const PlanarImage* frame, const FaceList* targets,
                                  const FaceModel** model);

// Follows the first face of `target`, whose code is its orientation, into a later frame. `out` receives it, or a count
// of 0 when it is lost or its box is not square; its model is then free for other faces.
Status FaceEngine_Track(MemHandle mem, FaceEngine* engine, const PlanarImage* frame, const FaceList* target,
                        const FaceModel* model, FaceList* out);

}  // namespace zelvorin::face
