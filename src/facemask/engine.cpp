/*
 * Turns the faces of one frame into a reduced mask, one face after another. A call checks its
 * arguments, settles which mask buffer it writes to, clears it and then works on a normalised copy
 * of the face list. For each face it cuts out and shrinks the part of the image around it,
 * segments that crop and merges the result into the mask. Coordinates thus pass through three
 * frames: image pixels, crop pixels and mask pixels.
 */
#include "facemask/engine.h"

#include <algorithm>

#include "facemask/engine_context.h"
#include "facemask/segment/face_crop.h"
#include "facemask/segment/segment_face.h"
#include "runtime/numeric.h"

namespace zelvorin::facemask {
namespace {

constexpr int kAxisToleranceDegrees = 15;
constexpr int kScaleBackFractionBits = 10;

// Adding a half before the cut rounds a non-negative quotient to the nearest whole number: 7 / 2
// is 3.5, becomes 4.0 and gives 4.
int roundedQuotient(int value, float divisor) { return truncateTo(double{static_cast<float>(value) / divisor} + 0.5); }

// The part of the frame around one face, and that part shrunk.
struct FaceCrop {
  explicit FaceCrop(MemHandle mem) : image(mem), points(mem) {}

  ImageRect box;
  float scale = 1;
  OwnedMaskImage image;
  FaceCropInfo face;
  // Holds the points that `face.points` refers to, so it must last as long as `face` is used.
  Buffer<Point> points;
};

// Subtracts the box's origin, then divides by the scale. Edges are cut but landmarks are rounded:
// at scale 4 an offset of 150 is 37.5, which gives 37 for an edge and 38 for a point. Without
// landmarks it ends early, with the rectangle not clamped to the crop.
MaskStatus placeFaceInCrop(const ImageRect& rect, const LandmarkList& landmarks, FaceCrop& crop) {
  const Point origin = {crop.box.left, crop.box.top};
  const auto shrink = [&](int offset) { return truncateTo(static_cast<float>(offset) / crop.scale); };
  crop.face.rect = {shrink(rect.left - origin.x), shrink(rect.top - origin.y), shrink(rect.right - origin.x),
                    shrink(rect.bottom - origin.y)};
  if (landmarks.points == nullptr) return MaskStatus::kOk;

  const int width = crop.image->width;
  const int height = crop.image->height;
  RETURN_IF_FAILED(allocated(crop.points.allocate(landmarks.count)));
  std::transform(landmarks.points, landmarks.points + landmarks.count, crop.points.begin(), [&](Point point) {
    const Point offset = point - origin;
    return clampToPixels(Point{roundedQuotient(offset.x, crop.scale), roundedQuotient(offset.y, crop.scale)}, width,
                         height);
  });
  crop.face.rect = clampToPixels(crop.face.rect, width, height);
  crop.face.landmarkCount = landmarks.count;
  crop.face.points = crop.points.data();
  return MaskStatus::kOk;
}

// `faces` is a normalised copy, and `ratio` the width of the image over that of the mask.
MaskStatus maskOneFace(MemHandle mem, const FaceMaskImage& image, const MaskFaceList& faces, int64_t index, float ratio,
                       const MaskBuffer& mask) {
  const ImageRect& rect = faces.rects[index];
  const int64_t roll = faces.rolls[index];
  int size = 0;
  RETURN_IF_FAILED(measureFace(rect, roll, size));

  FaceCrop crop(mem);
  crop.face.roll = roll;
  // The order matters from here: the box goes into the scale, both go into the crop, and placing
  // the face needs the crop's final size to clamp to.
  RETURN_IF_FAILED(faceCropBox(&rect, roll, image.width, image.height, kAxisToleranceDegrees, &crop.box));
  RETURN_IF_FAILED(faceCropScale(&crop.box, size, roll, &crop.scale, 0, ratio));
  RETURN_IF_FAILED(cropFaceImage(mem, &image, &crop.box, crop.image.get(), crop.scale));
  RETURN_IF_FAILED(placeFaceInCrop(rect, faces.landmarks != nullptr ? faces.landmarks[index] : LandmarkList{}, crop));

  OwnedMatrix faceMask(mem);
  RETURN_IF_FAILED(faceMask.create(crop.image->width, crop.image->height));
  RETURN_IF_FAILED(segmentFace(mem, crop.image.get(), &crop.face, faceMask.get(), SegmentMode::kPerFrame));

  // The ratio divides the box's edges below. It is 0 just for an image of no width.
  if (ratio == 0) return MaskStatus::kDegenerate;
  // At a ratio of 4, an edge at image column 82 is 20.5 and lands on mask column 21.
  const ImageRect boxInMask = {roundedQuotient(crop.box.left, ratio), roundedQuotient(crop.box.top, ratio),
                               roundedQuotient(crop.box.right, ratio), roundedQuotient(crop.box.bottom, ratio)};
  mergeScaledMask(*faceMask, boxInMask, kScaleBackFractionBits, mask.plane());
  return MaskStatus::kOk;
}

}  // namespace

MaskStatus FaceMaskEngine_Create(MemHandle mem, FaceMaskEngine** engine, EngineWorkers workers) {
  if (engine == nullptr) return MaskStatus::kNullArgument;
  OwnedFaceMaskEngine created(createObject<FaceMaskEngine>(mem));
  if (created == nullptr) return MaskStatus::kOutOfMemory;
  // Set before the threads are started: if that fails, the deleter releases the engine through
  // this handle.
  created->mem = mem;
  if (workers == EngineWorkers::kOwn && failed(kocommon::_Threads_Init(mem, &created->pool))) {
    return MaskStatus::kOutOfMemory;
  }
  *engine = created.release();
  return MaskStatus::kOk;
}

void FaceMaskEngine_Destroy(FaceMaskEngine* engine) {
  if (engine == nullptr) return;
  freeFaceSlots(engine);
  freeMaskBuffer(engine->mem, &engine->ownMask);
  kocommon::_Threads_Uninit(engine->pool);
  // Last, because the steps above still read the handle, the pool and the buffers from the engine.
  destroyObject(engine->mem, engine);
}

MaskStatus FaceMaskEngine_ProcessFaces(FaceMaskEngine* engine, const FaceMaskImage* image, const MaskFaceList* faces,
                                       MaskBuffer* mask) {
  if (faces == nullptr || faces->rects == nullptr) return MaskStatus::kNullArgument;
  if (faces->count < 1) return MaskStatus::kNoFaces;
  if (image == nullptr) return MaskStatus::kNullArgument;
  if (!isFrameFormat(image->format)) return MaskStatus::kUnsupportedFormat;
  if (engine == nullptr || mask == nullptr) return MaskStatus::kNullArgument;
  // A mask that comes without data leaves with the engine's buffer in it, so passing the same one
  // again takes the caller's path. The engine's buffer is sized from the rectangles as given,
  // before they are normalised.
  RETURN_IF_FAILED(mask->data != nullptr ? checkCallerMask(*image, *mask)
                                         : allocOwnMaskForFaces(*engine, image->width, image->height, *faces, *mask));
  std::fill_n(mask->data, mask->totalBytes(), kBackground);

  OwnedFaceList fitted(engine->mem);
  RETURN_IF_FAILED(copyFaceList(engine->mem, faces, fitted.get()));
  RETURN_IF_FAILED(normaliseFaceList(fitted.get(), image->width, image->height));

  // Need not be whole: 1290 over 320 is about 4.03, which passes the check of a caller's mask if
  // the heights also divide to 4.
  const float ratio = static_cast<float>(image->width) / static_cast<float>(mask->width);
  MaskStatus result = MaskStatus::kOk;
  for (int64_t index = 0; index < fitted->count; ++index) {
    const MaskStatus status = maskOneFace(engine->mem, *image, *fitted, index, ratio, *mask);
    if (failed(status)) result = status;
  }
  return result;
}

}  // namespace zelvorin::facemask
