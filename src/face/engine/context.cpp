#include "face/engine/context.h"

#include "face/image/frame_resample.h"
#include "face/image/nearest_resample.h"
#include "face/image/pixel_formats.h"

namespace zelvorin::face {
namespace {

// The zero row of an integral, and two to spare.
constexpr int kExtraIntegralRows = 3;
constexpr int64_t kRegionAndHeaderBytes = 14948;

int64_t halfOf(int64_t workingSize) { return (workingSize + 1) >> 1; }

// The windows of one working image at a step of two pixels.
int64_t gridWindows(int64_t workingSize) {
  const int64_t perSide = (workingSize - kWindowSide - 1) >> 1;
  return perSide * perSide;
}

int32_t stepOf(float scale) { return truncateTo(double{scale * 65536} + 0.5); }

}  // namespace

bool FaceEngineContext::createHitLists(MemStorage* storage, MemHandle mem) {
  for (HitList& list : hitLists) {
    list = HitList::create(storage, mem);
    if (!list) return false;
  }
  return true;
}

int64_t arenaCapacity(int64_t workingSize) {
  const int64_t half = halfOf(workingSize);
  return 12 * workingSize * alignUp(workingSize, 4) + 3 * half * alignUp(half, 4) +
         6 * int64_t{integralRowOf(static_cast<int32_t>(workingSize))} * (workingSize + kExtraIntegralRows) +
         32 * gridWindows(workingSize) + kRegionAndHeaderBytes;
}

Status createWorkingImages(FaceEngineContext& context, MemHandle mem) {
  const int side = context.workingSize;
  const int64_t capacity = arenaCapacity(side);
  if (capacity + int64_t{sizeof(FaceArena)} > INT32_MAX) return Status::kBadArgument;
  context.arena.reset(createFaceArena(static_cast<int32_t>(capacity), mem));
  if (!context.arena) return Status::kOutOfMemory;

  // The arena has room for all that follows.
  FaceArena& arena = *context.arena;
  const auto square = [&](int64_t size, FaceDepth depth = FaceDepth::kU8) {
    return createFaceImage({static_cast<int>(size), static_cast<int>(size)}, depth, 1, arena);
  };
  WorkingImages& images = context.images;
  images.regionImage = square(kRegionSide);
  images.regionIntegral = square(kRegionSide + 1, FaceDepth::kS32);
  const FaceSize integrals{integralRowOf(side), side + kExtraIntegralRows};
  images.squareIntegral = createFaceImage(integrals, FaceDepth::kS32, 1, arena);
  images.integral16 = createFaceImage(integrals, FaceDepth::kS16, 1, arena);
  images.frameImage = square(side);
  images.edgeIntegral = square(side, FaceDepth::kS32);
  images.skinMap = square(halfOf(side));
  images.trackLuma = square(side);
  images.trackU = square(halfOf(side));
  images.trackV = square(halfOf(side));
  images.trackWeights = square(side);

  const auto viewBytes = static_cast<uint32_t>(side * alignUp(side, 4));
  auto* viewBlock = static_cast<uint8_t*>(faceArenaAlloc(kViewCount * viewBytes, arena));
  for (uint32_t level = 0; level < kViewCount; ++level) {
    images.views[level] = createFaceImageHeader({side, side}, FaceDepth::kU8, 1, viewBlock + level * viewBytes, arena);
  }
  const auto grid = static_cast<size_t>(gridWindows(side));
  images.candidates = {
      static_cast<Candidate*>(faceArenaAlloc(static_cast<uint32_t>(4 * grid * sizeof(Candidate)), arena)), 4 * grid};
  images.firstCandidates = {0, grid, grid + grid / 2, grid + grid / 2 + grid / 4};
  assert(arena.lastOverflow == nullptr);

  fillPlane(images.regionImage->view(), 0);
  return Status::kOk;
}

bool cropResizeRoi(const FaceEngineContext& context, const FaceRect& crop, const ImageRect& target) {
  PlanarImage source = context.image;
  if (source.format == kFormatBgrx || source.format == kFormatRgbx || source.plane[0] == nullptr) return false;
  // Without a skin map only plane 0 is read. A packed crop starts with a whole pair of pixels.
  const int leftByte = source.format == ZQ_COLOR_FMT_BGR24  ? 3 * crop.left
                       : source.format == ZQ_COLOR_FMT_YUYV ? 2 * (crop.left & ~1)
                                                            : crop.left;
  source.plane[0] = source.luma().row(crop.top) + leftByte;
  source.width = crop.width();
  source.height = crop.height();
  const Plane<uint8_t> region = context.images.regionImage->view();
  const float step = static_cast<float>(crop.width()) * 65536 / static_cast<float>(target.width());
  return resampleByFormat({region.crop(clipTo(target, region.bounds())), source, truncateTo(double{step} + 0.5)});
}

void prepareFrameImage(const FaceEngineContext& context, bool fromFrame) {
  const WorkingImages& images = context.images;
  if (!fromFrame) {
    const Plane<uint8_t> view = images.views[0]->view().crop({0, 0, context.viewSize.width, context.viewSize.height});
    cropResizeGray({view, grayImageOver(images.frameImage->view()), stepOf(context.viewScale)});
    return;
  }
  Plane<uint8_t> wholeMap = images.skinMap->view();
  wholeMap.width = wholeMap.height = static_cast<int>(halfOf(context.workingSize));
  fillPlane(wholeMap, 1);
  resampleByFormat({images.frameImage->view(), context.image, stepOf(context.frameScale), wholeMap, context.skinFlag});
  for (const ImageRect& excluded : context.exclusions) {
    const ImageRect inside = clipTo(excluded, wholeMap.bounds());
    if (!inside.empty()) fillPlane(wholeMap.crop(inside), 0);
  }
}

Status downscaleForTracking(const FaceEngineContext& context) {
  const PlanarImage& frame = context.image;
  if (!isTrackableFormat(frame.format) || frame.plane[0] == nullptr) return Status::kBadArgument;
  if (isNv12OrNv21(frame.format) && frame.plane[1] == nullptr) return Status::kBadArgument;
  const int32_t step = truncateTo(context.frameScale * 1024);
  // The step is rounded down, so a side can come out a little longer than the planes.
  const auto reduced = [&](int side) {
    return static_cast<int>(std::min<int64_t>(int64_t{side} * 1024 / step, context.workingSize));
  };
  const FaceSize size{reduced(frame.width), reduced(frame.height)};
  if (size.width < 2 || size.height < 2) return Status::kBadArgument;

  const auto resized = [&](FaceImage* plane, int divisor) {
    plane->width = size.width / divisor;
    plane->height = size.height / divisor;
    return plane->view();
  };
  const WorkingImages& images = context.images;
  downscaleTrackPlane({resized(images.trackLuma, 1), resized(images.trackU, 2), resized(images.trackV, 2)}, frame,
                      step);
  return Status::kOk;
}

}  // namespace zelvorin::face
