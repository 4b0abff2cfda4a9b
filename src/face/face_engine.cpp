// The engine's life cycle and FaceEngine_Process. The search and the tracker have their entries in their own folders.
#include "face/face_engine.h"

#include "face/engine/context.h"
#include "face/engine/verification.h"

namespace zelvorin::face {
namespace {

// The squared integral has three rows more than the working size, and must hold the 51 of a region.
constexpr int kMinSizeFactor = 3;
// Far beyond what an arena can hold; it keeps the arena's size from overflowing.
constexpr int kMaxSizeFactor = 1 << 16;
// As many as would fill the largest aligned block with their models.
constexpr int kMaxFaceCount = kMaxAlignedBytes / sizeof(FaceModel) - FaceSlotTable::kSpareSlots;

// A mode outside the range leaves the context's initial mode in place. The two sideways modes also
// set the orientation right away.
void setMode(FaceEngineContext& context, int32_t mode) {
  if (mode >= kSearchThreeOrientations && mode <= kSearchResetToUpright) context.mode = mode;
  if (mode == kSearchTopAtLeft) context.orientation = kTopAtLeft;
  if (mode == kSearchTopAtRight) context.orientation = kTopAtRight;
}

Status allocateResult(FaceEngineContext& context, int maxFaces) {
  RETURN_IF_FAILED(context.resultRects.allocate(maxFaces));
  RETURN_IF_FAILED(context.resultCodes.allocate(maxFaces));
  // The result list points into the two buffers, so it has to be set after both are allocated.
  context.result = {context.resultRects.data(), 0, context.resultCodes.data()};
  return Status::kOk;
}

// Leaves the context as it was when it fails.
Status installCascades(FaceEngineContext& context, const ModelTables& tables, MemHandle mem) {
  // Loading into a local set keeps the old cascades usable if a table is rejected.
  CascadeSet cascades;
  if (!loadCascades(mem, tables, cascades)) return Status::kFailed;
  // The rectangle cascades are prepared against the integrals of the working images, which must
  // therefore exist by now.
  for (const Owned<RectCascade>& cascade : cascades.rect) prepareRectCascade(*cascade, context.images.integrals());
  context.cascades = std::move(cascades);
  // The new point cascades have not been prepared yet, whatever the flag said about the old ones.
  context.pointCascadesPrepared = false;
  return Status::kOk;
}

// Faces whose code is not an orientation are skipped without using up a slot. The limit includes
// the spare slots: with maxFaces 2, up to 32 faces are taken. Their status starts as kNone, so a
// face that is not confirmed later drops out by itself.
void takeFaces(FaceSlotTable& table, const FaceList& faces) {
  table.clear();
  for (int i = 0; i < faces.count && table.count < table.slots.count(); ++i) {
    if (isOrientation(faces.codes[i])) table.slots[table.count++] = {.rect = faces.rects[i], .code = faces.codes[i]};
  }
}

// Empty boxes are turned away here because the region's geometry divides by the face's width.
bool canVerify(const FaceRect& face, const PlanarImage& image) {
  return !face.empty() && image.bounds().contains(face.left, face.top) &&
         image.bounds().contains(face.right, face.bottom) && std::max(image.width, image.height) <= kMaxFrameSide;
}

}  // namespace

Status FaceEngine_Create(MemHandle mem, FaceEngine** engine, int32_t mode, int32_t sizeFactor, int32_t maxFaces) {
  if (engine == nullptr || maxFaces < 1 || maxFaces > kMaxFaceCount || sizeFactor > kMaxSizeFactor) {
    return Status::kBadArgument;
  }
  // Until the release at the end the local owner holds the engine, so an early return destroys
  // whatever has been built.
  Owned<FaceEngine> created = makeOwned<FaceEngine>(mem, mem);
  if (!created) return Status::kOutOfMemory;
  FaceEngineContext& context = created->context;
  setMode(context, mode);
  // Factors below 3, negative ones included, are raised to 3.
  context.workingSize = kWindowSide * std::max(sizeFactor, kMinSizeFactor);
  RETURN_IF_FAILED(allocateResult(context, maxFaces));
  RETURN_IF_FAILED(created->slots.allocate(maxFaces));
  RETURN_IF_FAILED(createWorkingImages(context, mem));
  // This has to follow createWorkingImages, since preparing the cascades needs the integrals.
  RETURN_IF_FAILED(installCascades(context, builtInTables(), mem));
  *engine = created.release();
  return Status::kOk;
}

Status FaceEngine_Destroy(MemHandle mem, FaceEngine* engine) {
  destroyObject(mem, engine);
  return Status::kOk;
}

Status FaceEngine_ReloadModels(MemHandle mem, std::span<const uint8_t> models, FaceEngine* engine) {
  if (models.data() == nullptr || engine == nullptr) return Status::kBadArgument;
  Buffer<uint8_t> copy(mem);
  RETURN_IF_FAILED(copy.allocate(std::ssize(models)));
  // The tables are split from this copy rather than from the caller's buffer, which may go away
  // after the call.
  std::copy(models.begin(), models.end(), copy.begin());
  ModelTables tables;
  if (!splitModelRecords({copy.data(), copy.size()}, tables)) return Status::kFailed;
  RETURN_IF_FAILED(installCascades(engine->context, tables, mem));
  // The previous buffer is replaced only after the new cascades are installed, so on failure the
  // old cascades and their data stay together.
  engine->context.reloadedModels = std::move(copy);
  return Status::kOk;
}

Status FaceEngine_Process(MemHandle mem, FaceEngine* engine, const PlanarImage* image, FaceList* out,
                          const FaceList* in, int32_t width, int32_t height, int32_t allPoses) {
  if (image == nullptr || out == nullptr || engine == nullptr) return Status::kBadArgument;
  // This comes before the size checks, so an empty input succeeds even with a width of 0. A
  // negative count passes on and ends as an empty result.
  if (in == nullptr || in->count == 0) return Status::kOk;
  if (width < 1 || height < 1) return Status::kBadArgument;
  if (in->count > 0 && !(hasArrays(in) && hasArrays(out))) return Status::kBadArgument;

  auto& [context, table] = *engine;
  // cutRegion takes the frame's size from the context, so the image must be set before any slot is
  // verified.
  context.image = *image;
  const OwnedStorage storage(createMemStorage(0, mem), {mem});
  if (!context.createHitLists(storage.get(), mem)) return Status::kOutOfMemory;
  takeFaces(table, *in);

  context.allPoses = allPoses;
  // Verify mode lowers the stage limit by one and keeps to single-pixel steps when poses are
  // tried. It is switched off after the loop because the context outlives this call.
  context.verifyMode = true;
  for (FaceSlot& slot : table.inUse()) {
    if (!canVerify(slot.rect, *image) || !verifyFaceRect(context, slot)) continue;
    slot.status = SlotStatus::kConfirmed;
    slot.verified = true;
  }
  context.verifyMode = false;
  context.allPoses = 1;

  // Compacting sets the count that writeFaceResults reads. The engine's own result list is filled
  // first and then copied to the caller.
  compactFaceSlots(table);
  writeFaceResults(context.result, table);
  copyFaces(context.result, *out);
  return Status::kOk;
}

}  // namespace zelvorin::face
