// The state behind a FaceEngine.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "face/cascade/cascade_set.h"
#include "face/engine/hits.h"
#include "face/engine/slots.h"
#include "face/face_engine.h"
#include "face/image/face_image.h"

namespace zelvorin::face {

// Verification resamples a face to 29 pixels in the middle of a region of 50.
constexpr int kRegionSide = 50;
constexpr int kRegionFaceSide = 29;
// Windows start this far from the region's top and left at least.
constexpr int kScanMargin = 5;

// Frames with a longer side are refused, which keeps every coordinate and its products with Q10 factors in range.
constexpr int kMaxFrameSide = 1 << 20;

// Which of several new faces gets a slot first.
enum class SelectionOrder : int32_t { kBestScore, kNearestToCentre, kLargest };

// The row length, in elements, of the integrals of the views: room for the widest view and the integral's zero column,
// and even, so that the 16-bit rows, which are whole words, are as long as the 32-bit ones. Never below 512.
constexpr int32_t integralRowOf(int32_t workingSize) { return std::max(512, alignUp(workingSize + 1, 2)); }

// All of these lie in the arena. "Working" images are squares of the working size.
struct WorkingImages {
  FaceImage* regionImage = nullptr;  // keeps what earlier faces left wherever a face does not cover it
  FaceImage* regionIntegral = nullptr;
  FaceImage* squareIntegral = nullptr;  // of the region, or of view 0; rows of integralRowOf(working size)
  FaceImage* integral16 = nullptr;      // of view 0; the same rows

  FaceImage* frameImage = nullptr;  // working; the gray frame at its top left
  FaceImage* edgeIntegral = nullptr;
  FaceImage* skinMap = nullptr;  // half the working size; its width and height are those of the last frame's part
  ViewSet views{};
  std::span<Candidate> candidates;
  std::array<size_t, kOrientationCount> firstCandidates{};

  FaceImage* trackLuma = nullptr;  // sized like the skin map, for the last frame
  FaceImage* trackU = nullptr;
  FaceImage* trackV = nullptr;
  FaceImage* trackWeights = nullptr;

  IntegralImages integrals() const { return {*regionIntegral, *squareIntegral, *integral16}; }
};

struct FaceEngineContext {
  explicit FaceEngineContext(MemHandle mem)
      : resultRects(mem), resultCodes(mem), reloadedModels(mem), exclusions(mem) {}

  int32_t mode = kSearchThreeOrientations;
  int32_t workingSize = 0;
  int32_t orientation = kUpright;  // being verified, searched or tracked
  int32_t skinFlag = 1;
  SelectionOrder selectionOrder = SelectionOrder::kBestScore;

  OwnedArena arena;
  WorkingImages images;
  FaceList result;
  Buffer<FaceRect> resultRects;
  Buffer<int32_t> resultCodes;

  Buffer<uint8_t> reloadedModels;
  CascadeSet cascades;
  // An engine that only verifies never pays for these two.
  bool searchImagesCleared = false;
  bool pointCascadesPrepared = false;

  // Valid during a call.
  PlanarImage image;
  std::array<HitList, kOrientationCount> hitLists;
  int32_t groupCounter = 1;
  bool verifyMode = false;
  int32_t allPoses = 1;

  float frameScale = 1;  // frame pixels per working pixel
  float viewScale = 1;   // working pixels per pixel of the views
  FaceSize viewSize;
  Buffer<ImageRect> exclusions;  // in the skin map

  // The tracker's other ways of binning colours; learning a model switches them off.
  bool lumaBinning = false;
  bool fineBinning = false;

  HitList& hits() { return hitLists[orientation - 1]; }
  // False when memory runs out.
  [[nodiscard]] bool createHitLists(MemStorage* storage, MemHandle mem);
};

struct FaceEngine {
  explicit FaceEngine(MemHandle mem) : context(mem), slots(mem) {}

  FaceEngineContext context;
  FaceSlotTable slots;
};

// Creates the arena and the images for the context's working size. kBadArgument when they would be too large.
Status createWorkingImages(FaceEngineContext& context, MemHandle mem);

// Bytes; a little more than the images take.
int64_t arenaCapacity(int64_t workingSize);

// Resamples `crop` of the current image to `target` of the region image; what overhangs the region is dropped. False,
// with nothing written, for a format that verification does not handle.
bool cropResizeRoi(const FaceEngineContext& context, const FaceRect& crop, const ImageRect& target);

// From the frame, fills the frame image and the skin map. Otherwise resamples the frame image into view 0.
void prepareFrameImage(const FaceEngineContext& context, bool fromFrame);

// Fills the tracking planes from the current image at the frame scale. kBadArgument, with nothing written, for a
// format that cannot be tracked or a frame that would leave no chroma.
Status downscaleForTracking(const FaceEngineContext& context);

}  // namespace zelvorin::face
