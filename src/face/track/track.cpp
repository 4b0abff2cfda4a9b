// FaceEngine_SetTrackTargets and FaceEngine_Track: the arguments, and the way between frame and tracking planes.
#include "face/face_engine.h"
#include "face/track/colour_model.h"
#include "face/track/mean_shift.h"

namespace zelvorin::face {
namespace {

// In 64 bits, as the difference of two coordinates from the caller may not fit an int.
bool isSquare(const FaceRect& box) { return int64_t{box.right} - box.left == int64_t{box.bottom} - box.top; }

bool isUsable(const PlanarImage* frame) {
  return frame != nullptr && std::max(frame->width, frame->height) <= kMaxFrameSide;
}

Status takeFrame(FaceEngineContext& context, const PlanarImage& frame) {
  const double longerSide = std::max(frame.width, frame.height);
  // At least 1, so a small frame is not enlarged. A longer side of 1280 with a working size of 320
  // gives 4.
  context.frameScale = static_cast<float>(std::max(longerSide / context.workingSize, 1.0));
  context.image = frame;
  return downscaleForTracking(context);
}

template <typename Scale>
FaceRect scaledBox(const FaceRect& box, Scale scale) {
  // The limit keeps the arithmetic on boxes far outside the frame in range.
  const auto scaled = [&](int at) {
    return std::clamp(truncateTo(scale(static_cast<float>(at))), -2 * kMaxFrameSide, 2 * kMaxFrameSide);
  };
  return {scaled(box.left), scaled(box.top), scaled(box.right), scaled(box.bottom)};
}

FaceRect onPlanes(const FaceRect& box, float frameScale) {
  return scaledBox(box, [frameScale](float at) { return at / frameScale; });
}

// Boxes on the planes have whole coordinates, so the way back comes in steps of the scale: at 4,
// 25 becomes 100 and 26 becomes 104.
FaceRect inFrame(const FaceRect& box, float frameScale) {
  return scaledBox(box, [frameScale](float at) { return at * frameScale; });
}

}  // namespace

Status FaceEngine_SetTrackTargets(MemHandle /*mem*/, FaceEngine* engine, const PlanarImage* frame,
                                  const FaceList* targets, const FaceModel** model) {
  if (engine == nullptr || !isUsable(frame) || model == nullptr) return Status::kBadArgument;
  auto& [context, table] = *engine;
  if (targets == nullptr || targets->rects == nullptr || targets->count < 1 || targets->count > table.slots.count()) {
    return Status::kBadArgument;
  }
  // Counts as success without a model. The table and its models stay as they were.
  if (!isSquare(targets->rects[0])) {
    *model = nullptr;
    return Status::kOk;
  }
  // Has to come first, as it sets the frameScale that onPlanes divides by.
  RETURN_IF_FAILED(takeFrame(context, *frame));
  table.count = targets->count;
  for (int i = 0; i < table.count; ++i) table.slots[i].rect = onPlanes(targets->rects[i], context.frameScale);
  // The result tells of the last slot, but the caller gets the first slot's model, so that slot's
  // number decides below.
  updateTrackModel(context, table);
  // The caller's pointer leads into the engine's table, so what it shows changes once that model
  // is freed and learnt again.
  const int number = table.tracking[0].modelNumber;
  *model = number != 0 ? &table.models[number - 1] : nullptr;
  return Status::kOk;
}

Status FaceEngine_Track(MemHandle /*mem*/, FaceEngine* engine, const PlanarImage* frame, const FaceList* target,
                        const FaceModel* model, FaceList* out) {
  if (engine == nullptr || model == nullptr || !isUsable(frame) || !hasArrays(out)) return Status::kBadArgument;
  if (!hasArrays(target) || target->count < 1 || !isOrientation(target->codes[0])) return Status::kBadArgument;
  auto& [context, table] = *engine;
  FaceSlot& slot = table.slots[0];
  table.count = 1;
  table.tracking[0].state = 0;
  slot = {.rect = target->rects[0], .code = target->codes[0]};
  // Must be set before trackObject, which finds the chin's side by it.
  context.orientation = slot.code;

  if (isSquare(slot.rect)) {
    RETURN_IF_FAILED(takeFrame(context, *frame));
    slot.rect = onPlanes(slot.rect, context.frameScale);
    if (FaceRect followed; trackObject(table, context, 0, *model, followed)) {
      out->count = 1;
      out->rects[0] = inFrame(followed, context.frameScale);
      out->codes[0] = slot.code;
      return Status::kOk;
    }
  }
  // Reached with a box that is not square as well as with a lost face. Both give an empty list and
  // success.
  releaseTrackModel(table, 0);
  out->count = 0;
  return Status::kOk;
}

}  // namespace zelvorin::face
