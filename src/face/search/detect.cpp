// FaceEngine_Detect: the arguments, the working size and the known faces.
#include "face/face_engine.h"
#include "face/search/frame_search.h"

namespace zelvorin::face {
namespace {

constexpr int kMaxAspectRatio = 7;

// Even sides, and never a square.
PlanarImage searchedPart(PlanarImage frame) {
  frame.width &= ~1;
  frame.height &= ~1;
  if (frame.width == frame.height) frame.height = truncateTo(frame.width * 0.99);
  return frame;
}

FaceSize workingSizeOf(const PlanarImage& frame, float scale) {
  // Rounds to the nearest pixel, then clears the lowest bit: a side of 1000 at scale 3 gives
  // 333.3, then 333, then 332. The sides must be even because searchImage gives the skin map
  // exactly half of each.
  const auto reduced = [&](int side) { return truncateTo(double{static_cast<float>(side) / scale} + 0.5) & ~1; };
  return {reduced(frame.width), reduced(frame.height)};
}

// The skin map still has the size of the frame before this one.
Status excludeFaces(FaceEngineContext& context, const FaceList& faces) {
  RETURN_IF_FAILED(context.exclusions.reserve(faces.count));
  const FaceImage& map = *context.images.skinMap;
  // Goes from frame pixels to working pixels, then to the half resolution of the map: at a
  // frameScale of 3, a left edge at 600 lands in column 100.
  const auto inMap = [&](int at) { return truncateTo(double{static_cast<float>(at) / context.frameScale} * 0.5); };
  for (const FaceRect& face : std::span(faces.rects, static_cast<size_t>(faces.count))) {
    context.exclusions.appendReserved({std::max(inMap(face.left), 0), std::max(inMap(face.top), 0),
                                       std::min(inMap(face.right), map.width - 1),
                                       std::min(inMap(face.bottom), map.height - 1)});
  }
  // The first known face decides the orientation for the whole search, and one whose code names
  // none opens all of them. Reading the first code relies on FaceEngine_Detect, which treats a
  // list with a count below 1 as no list.
  const int32_t code = faces.codes[0];
  context.mode = isOrientation(code) ? kSearchUpright + code - kUpright : kSearchAllOrientations;
  return Status::kOk;
}

// The search can read pixels that it has not written: of a frame in an unknown format, and one row below the box means.
void readySearch(FaceEngineContext& context) {
  const WorkingImages& images = context.images;
  // The flag is set as it is tested, so the clearing happens once per context. Later searches
  // start from what the previous one left in these planes.
  if (!std::exchange(context.searchImagesCleared, true)) {
    fillPlane(images.frameImage->view(), 0);
    for (const FaceImage* view : images.views) fillPlane(view->view(), 0);
  }
  if (!std::exchange(context.pointCascadesPrepared, true)) {
    for (const auto& cascade : context.cascades.point) preparePointCascade(*cascade, images.integrals(), images.views);
  }
}

Status searchImage(FrameSearch& search, const FaceList* knownFaces, FaceList& out) {
  FaceEngineContext& context = search.context;
  const int longerSide = std::max(context.image.width, context.image.height);
  // The lower bound of 1 keeps a small frame at its own size. excludeFaces and workingSizeOf both
  // divide by this value, so it has to be set before they run.
  context.frameScale = std::max(static_cast<float>(longerSide) / static_cast<float>(context.workingSize), 1.0f);
  if (knownFaces != nullptr) RETURN_IF_FAILED(excludeFaces(context, *knownFaces));

  context.orientation = kUpright;
  search.workingSize = workingSizeOf(context.image, context.frameScale);
  context.images.skinMap->width = search.workingSize.width >> 1;
  context.images.skinMap->height = search.workingSize.height >> 1;
  readySearch(context);
  const OwnedStorage storage(createMemStorage(0, search.mem), {search.mem});
  if (!storage) return Status::kOutOfMemory;
  search.table.clear();
  const Status status = detectFrameFaces(search, *storage);
  copyFaces(context.result, out);
  return status;
}

}  // namespace

Status FaceEngine_Detect(MemHandle mem, FaceEngine* engine, const PlanarImage* frame, FaceList* out,
                         const FaceList* knownFaces, FaceCallback callback, void* callbackData) {
  if (frame == nullptr || engine == nullptr || !hasArrays(out)) return Status::kBadArgument;
  if (knownFaces != nullptr && knownFaces->count < 1) knownFaces = nullptr;
  if (knownFaces != nullptr && !hasArrays(knownFaces)) return Status::kBadArgument;
  if (std::max(frame->width, frame->height) > kMaxFrameSide) return Status::kBadArgument;

  const PlanarImage image = searchedPart(*frame);
  const auto [shorter, longer] = std::minmax(image.width, image.height);
  if (shorter < 2) {
    out->count = 0;
    return Status::kOk;
  }
  if (longer > kMaxAspectRatio * shorter) return Status::kOk;

  FaceEngineContext& context = engine->context;
  context.image = image;
  // excludeFaces may replace the mode for one search, so the old one is kept here and put back
  // afterwards. That and the emptying of the exclusions happen on failure too, because searchImage
  // hands its errors back to this function.
  const int32_t mode = context.mode;
  FrameSearch search{mem, context, engine->slots, {callback, callbackData}};
  const Status status = searchImage(search, knownFaces, *out);
  context.mode = mode;
  context.exclusions.clear();
  return status;
}

}  // namespace zelvorin::face
