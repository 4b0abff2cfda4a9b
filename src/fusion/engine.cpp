/*
 * Creates and tears down the engine, and sizes, creates and frees the work images of a frame. The
 * work size is chosen first because the images and flow maps take their dimensions from it. One
 * list of the full-size images serves both creation and release.
 */
#include "fusion/engine.h"

#include <algorithm>

#include "runtime/bands.h"

namespace zelvorin::fusion {
namespace {

constexpr int kMaxWorkSide = 800;

// The factor is the longer side over 800, rounded up, and shrunk sides are rounded down to even
// numbers: 1602 x 1000 gives factor 3 and 534 x 332. With factor 1 a side stays as it is, even if
// odd.
void chooseWorkSize(FusionEngine& engine, int width, int height) {
  engine.scaleFactor = (std::max(width, height) - 1) / kMaxWorkSide + 1;
  const auto shrink = [&](int side) { return engine.scaleFactor == 1 ? side : side / engine.scaleFactor / 2 * 2; };
  engine.workWidth = shrink(width);
  engine.workHeight = shrink(height);
}

auto fullSizeImages(FusionEngine& engine) {
  return std::array{&engine.refWork,     &engine.flowVarMap,     &engine.diffMask,
                    &engine.seamMask,    &engine.auxWork,        &engine.contrastMask,
                    &engine.alignedWork, &engine.faceRegionMask, &engine.agreementMap};
}

}  // namespace

Status createFusionEngine(FusionEngine** out, const EngineInit& init) {
  *out = init.poolSize < kEnginePoolSize ? nullptr : createObject<FusionEngine>(kHeap);
  if (*out == nullptr) return Status::kOutOfMemory;
  FusionEngine& engine = **out;
  engine.poolSize = init.poolSize;
  engine.engineParam = init.engineParam;
  // The result is not checked, so an engine without a pool still counts as created.
  engine.taskPool.reset(TaskPool_Create(kHeap, kBandCount));
  return Status::kOk;
}

Status destroyFusionEngine(FusionEngine** engine) {
  if (engine == nullptr) return Status::kBadArgument;
  if (*engine != nullptr) stopEngineWorkers(**engine);
  // Clears the caller's pointer before the object goes, so a second call finds null.
  destroyObject(kHeap, std::exchange(*engine, nullptr));
  return Status::kOk;
}

void stopEngineWorkers(FusionEngine& engine) {
  engine.detailWorker.join();
  engine.faceThread.join();
  engine.taskPool.reset();
  align::releaseTrackerThreadPool();
}

Status createEngineImages(FusionEngine& engine, int narrowerWidth, int narrowerHeight) {
  chooseWorkSize(engine, narrowerWidth, narrowerHeight);
  const int width = engine.workWidth;
  const int height = engine.workHeight;

  RETURN_IF_FAILED(engine.flowMapX.assign(width, height, 0));
  RETURN_IF_FAILED(engine.flowMapY.assign(width, height, 0));
  for (OwnedImage* image : fullSizeImages(engine)) {
    RETURN_IF_FAILED(image->create(width, height, ZQ_COLOR_FMT_GRAY, engine.mem));
  }
  RETURN_IF_FAILED(engine.detailDiffHalf.create(width / 2, height / 2, ZQ_COLOR_FMT_GRAY, engine.mem));

  fillPlane(engine.agreementMap->luma(), 255);
  fillPlane(engine.detailDiffHalf->luma(), 255);
  // Later stages only narrow this, so without the reset a frame would inherit the previous one's
  // rectangle.
  engine.validRect = {0, 0, width, height};
  return Status::kOk;
}

void freeEngineImages(FusionEngine& engine) {
  for (OwnedImage* image : fullSizeImages(engine)) image->reset();
  engine.detailDiffHalf.reset();
  // The saved flow is released here too, although createEngineImages does not allocate it.
  for (auto* map : {&engine.flowMapX, &engine.flowMapY, &engine.savedFlowX, &engine.savedFlowY}) *map = {};
  engine.cellGrid = {};
  align::freeMatchList(engine.matchList);
}

Status fusionEngineGetMetaData(FusionEngine& engine, void*& data, uint32_t& size) {
  data = &engine.metaData;
  size = sizeof(engine.metaData);
  return Status::kOk;
}

}  // namespace zelvorin::fusion
