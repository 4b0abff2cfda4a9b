/*
 * Builds, resizes and destroys the state with which one camera pair is rectified. Construction
 * runs in a fixed order, because each step needs the one before: work size, calibration, size of
 * the rectified view, planes, and finally the maps that fill them. The planes share one buffer,
 * which is measured and then cut by the same function. Changing the orientation or the calibration
 * later reuses that memory, so neither may enlarge the rectified view.
 */
#include "calib/rectify/context.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "calib/rectify/calibrated.h"
#include "runtime/numeric.h"
#include "runtime/thread_cache.h"

namespace zelvorin::calib {
namespace {

constexpr int kMinImageSide = 9;
constexpr int kMaxImageSide = 16000;
constexpr int kMinRectifiedSide = 8;
constexpr int kMaxRectifiedGrowth = 4;  // a baseline along the optical axis would stretch the view without bound
constexpr int kTemporalWorkTarget = 400;
constexpr int kCensusRadius = 2;
constexpr size_t kMaxCalibrationFileBytes = 220;

bool isOrientation(int code) { return code >= 0 && code <= 3; }
bool isImageSide(int side) { return side >= kMinImageSide && side <= kMaxImageSide; }
// The upper bound also rejects very thin work images: a work side of 0 or 1 allows at most 4,
// which is below the minimum of 8.
bool isRectifiedSide(int side, int workSide) {
  return side >= kMinRectifiedSide && side <= kMaxRectifiedGrowth * workSide;
}

// The constant lies slightly below a third, so truncation can lose a pixel: a side of 384 gives
// 127.9987 and becomes 127, not 128.
float scaleAcrossBaseline(RectifyMode mode) { return mode == RectifyMode::kPerFrame ? 0.5f : 0.33333f; }

Size scaled(Size size, float scaleX, float scaleY) {
  return {truncateTo(scaleX * static_cast<float>(size.width)), truncateTo(scaleY * static_cast<float>(size.height))};
}

// Rounding the factor up keeps the longer side within the target, and both sides are then made
// even. With a target of 1000, 4032 x 3024 gives a factor of 5 and a work size of 806 x 604. An
// image that already fits keeps its size, odd or not, and a factor of 1.
void chooseWorkSize(StereoRectifyContext& context, int target) {
  const Size image = context.narrower.imageSize;
  const int longerSide = std::max(image.width, image.height);
  context.workSize = image;
  if (longerSide <= target) return;
  context.shrinkFactor = divideRoundingUp(longerSide, target);
  context.workSize = {(image.width / context.shrinkFactor) & ~1, (image.height / context.shrinkFactor) & ~1};
}

CameraParams cameraParams(const Intrinsics& intrinsics, const LensTerms& lens) {
  return {intrinsics, 0, lens.k1, lens.k2, lens.k3, lens.widthField, lens.heightField};
}

LensTerms evenLensTerms(const CameraParams& camera) {
  return {camera.k1, camera.k2, camera.widthField, camera.heightField, camera.k3};
}

// Rebuilds all of `params`, so whatever was changed in it since the last load is lost.
void loadBlock(StereoRectifyContext& context, const CaliBlock& block) {
  context.block = block;
  context.params = {.narrower = cameraParams(block.narrower, block.narrowerLens),
                    .wider = cameraParams(block.wider, block.widerLens),
                    .rotation = block.rotation,
                    .translation = block.translation,
                    .formWeights = {0, 1},
                    .narrowerOdd = block.narrowerLens.odd,
                    .widerOdd = block.widerLens.odd};
}

bool loadCalibration(StereoRectifyContext& context, const CaliBlock* block) {
  CaliBlock fromFile;
  if (block == nullptr && !readCalibrationFile(kCalibrationFilePath, fromFile)) return false;
  loadBlock(context, block != nullptr ? *block : fromFile);
  // Has to follow loadBlock, which sets the weights to {0, 1} for every block. Only a calibration
  // read from the file runs with them cleared.
  if (block == nullptr) context.params.formWeights = {};
  return true;
}

// Hands out consecutive parts of the work buffer. Without a buffer it only adds up their sizes.
class BufferCutter {
 public:
  explicit BufferCutter(float* buffer = nullptr) : buffer_(buffer) {}

  int64_t floatsUsed() const { return used_; }

  FloatMaps maps(Size size) {
    // Braces evaluate from left to right, so the x plane always precedes the y plane.
    return {{take(size.area()), size.width, size.height}, {take(size.area()), size.width, size.height}};
  }
  Plane<uint8_t> bytes(Size size) {
    // Bytes are paid for in whole floats: 10 bytes count as 3 floats, which take() then rounds up
    // to 16.
    return {reinterpret_cast<uint8_t*>(take(divideRoundingUp(size.area(), 4))), size.width, size.height};
  }

 private:
  static constexpr int kFloatsPerCacheLine = 16;

  // Rounds each part up to 16 floats, so 100 floats advance the cutter by 112 and no two planes
  // share a group of 16. While measuring it returns null but advances just the same.
  float* take(int64_t floats) {
    float* first = buffer_ != nullptr ? buffer_ + used_ : nullptr;
    used_ += alignUp(floats, kFloatsPerCacheLine);
    return first;
  }

  float* buffer_;
  int64_t used_ = 0;
};

// Runs twice, first to measure and then to cut, so the sizes and their order must depend only on
// fields that stay the same between the passes. The pointers that the measuring pass stores are
// null and get overwritten by the second.
void cutPlanes(StereoRectifyContext& context, BufferCutter& cutter) {
  const Size view = context.rectifiedSize;
  const Size grid{view.width / context.search.columnDivisor, view.height / context.search.rowDivisor};
  // The scaled view may later take either orientation.
  const float scale = scaleAcrossBaseline(context.mode);
  const Size flat = scaled(view, 1, scale), upright = scaled(view, scale, 1);
  // Truncation can make the two areas differ. At 0.33333 a 640 x 480 view gives 640 x 159 = 101760
  // or 213 x 480 = 102240 pixels, so the upright shape decides here.
  const Size roomiest = flat.area() >= upright.area() ? flat : upright;

  for (RectifyCamera* camera : {&context.narrower, &context.wider}) {
    camera->rectifyMaps = cutter.maps(view);
    camera->validity = cutter.bytes(view);
    camera->compositeMaps = cutter.maps(roomiest);
  }
  context.undistortMaps = cutter.maps(view);
  context.seeds = {cutter.bytes(grid), cutter.bytes(grid)};
  context.colorImage.plane[0] = cutter.bytes({3 * roomiest.width, roomiest.height}).data;
  context.regionImage = grayImageOver(cutter.bytes(grid));
  context.halfLevelPlane = grayImageOver(cutter.bytes(roomiest));
  context.levelPlane = grayImageOver(cutter.bytes(context.workSize));
}

// Gives the planes of the scaled view their current shape without moving or clearing them. It may
// run before the planes are cut, when the pointers are still null.
void shapeScaledPlanes(StereoRectifyContext& context) {
  const auto [width, height] = context.scaledSize;
  for (RectifyCamera* camera : {&context.narrower, &context.wider}) {
    FloatMaps& maps = camera->compositeMaps;
    maps = {{maps.x.data, width, height}, {maps.y.data, width, height}};
    int32_t* offset = camera->censusOffsets.data();
    for (int dy = -kCensusRadius; dy <= kCensusRadius; ++dy) {
      // The offsets depend on the row width and must follow each change of it: at a width of 320
      // they run from -642 through 0 to 642.
      for (int dx = -kCensusRadius; dx <= kCensusRadius; ++dx) *offset++ = dy * width + dx;
    }
  }
  context.colorImage = {context.colorImage.format, width, height, {context.colorImage.plane[0]}, {3 * width}};
  context.halfLevelPlane = grayImageOver({context.halfLevelPlane.plane[0], width, height});
}

Status allocatePlanes(StereoRectifyContext& context) {
  BufferCutter measurer;
  cutPlanes(context, measurer);
  RETURN_IF_FAILED(context.workBuffer.allocate(measurer.floatsUsed()));
  BufferCutter cutter(context.workBuffer.data());
  cutPlanes(context, cutter);
  // Cutting left the composite maps and the half-level plane in their roomiest shape; this puts
  // them back to `scaledSize`.
  shapeScaledPlanes(context);
  for (const Plane<uint8_t>& plane : {context.seeds.mask, context.seeds.disparity, context.levelPlane.luma()}) {
    fillPlane(plane, 0);
  }
  return Status::kOk;
}

void buildCalibratedMaps(const StereoRectifyContext& context) {
  const auto mapsOf = [](const RectifyCamera& c) { return CameraMaps{c.imageSize, c.rectifyMaps, c.validity}; };
  const RectifyResult result =
      createRectifyMapPair(context.params, context.workSize, mapsOf(context.narrower), mapsOf(context.wider));
  createUndistortMap(result, context.undistortMaps);
}

}  // namespace

bool readCalibrationFile(const char* path, CaliBlock& block) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  // The spare byte reveals a file that is too long: 220 bytes are accepted, while reading 221
  // means refusal. The zeros stand in for whatever a short file lacks.
  uint8_t bytes[kMaxCalibrationFileBytes + 1] = {};
  const size_t length = std::fread(bytes, 1, sizeof(bytes), file);
  const bool readable = std::ferror(file) == 0;
  std::fclose(file);
  if (!readable || length > kMaxCalibrationFileBytes) return false;

  // With a length of 10, bytes 8 and 9 are cleared and the first two words are kept.
  std::fill_n(bytes + length - length % sizeof(float), length % sizeof(float), 0);  // a torn word counts as missing
  RectifyParams stored;
  std::memcpy(static_cast<void*>(&stored), bytes, sizeof(stored));
  // The block takes over neither the odd lens terms nor the form weights of the stored record.
  block = {stored.rotation,
           stored.translation,
           evenLensTerms(stored.narrower),
           evenLensTerms(stored.wider),
           stored.narrower.intrinsics,
           stored.wider.intrinsics};
  return true;
}

StereoRectifyContext* createStereoRectifyContext(MemHandle mem, Size narrower, Size wider, int target, RectifyMode mode,
                                                 int orientation, const CaliBlock* block) {
  OwnedRectifyContext context;
  (void)makeStereoRectifyContext(mem, narrower, wider, target, mode, orientation, block, context);
  return context.release();
}

Status makeStereoRectifyContext(MemHandle mem, Size narrower, Size wider, int target, RectifyMode mode, int orientation,
                                const CaliBlock* block, OwnedRectifyContext& made) {
  // Destroys the caller's earlier context even if the arguments are then refused, so after a
  // failure `made` is empty.
  made.reset();
  const bool temporal = mode == RectifyMode::kTemporal;
  if (!isImageSide(narrower.width) || !isImageSide(narrower.height) || !isOrientation(orientation)) {
    return Status::kBadArgument;
  }
  // The target is a divisor in chooseWorkSize and must be positive. The temporal mode ignores it
  // and uses its own.
  if (!temporal && (mode != RectifyMode::kPerFrame || target < 1)) return Status::kBadArgument;

  Owned<StereoRectifyContext> context = makeOwned<StereoRectifyContext>(mem, mem);
  if (!context) return Status::kOutOfMemory;
  context->mode = mode;
  context->narrower.imageSize = narrower;
  context->wider.imageSize = wider;
  context->workTarget = target;
  context->search.rowDivisor = context->search.columnDivisor = temporal ? 2 : 3;
  chooseWorkSize(*context, temporal ? kTemporalWorkTarget : target);
  // The rectified size is still empty here, so this call settles only the orientation and the
  // scales; the scaled view remains 0 x 0.
  setRectifyWorkSize(*context, orientation);
  if (!loadCalibration(*context, block)) return Status::kUnsupported;

  const Size work = context->workSize;
  const Size view = context->rectifiedSize = stereoRectify(context->params, work);
  // Must come before the allocation, since a wild calibration can give negative or huge sizes. A
  // work width of 400 allows a view width of 8 to 1600.
  if (!isRectifiedSide(view.width, work.width) || !isRectifiedSide(view.height, work.height)) {
    return Status::kUnsupported;
  }
  RETURN_IF_FAILED(allocatePlanes(*context));
  // A frame makes a context of its own, and would spend more time on starting the pool than in it.
  if (ThreadCache::current() == nullptr) context->pool.reset(TaskPool_Create(mem, 0));
  buildCalibratedMaps(*context);
  made.reset(context.release());
  return Status::kOk;
}

// The context carries the memory handle that it was made with, so the caller need not supply one.
void destroyStereoRectifyContext(StereoRectifyContext** context) {
  if (context == nullptr || *context == nullptr) return;
  destroyObject((*context)->mem, *context);
  *context = nullptr;
}

// For a per-frame context with a 640 x 480 rectified view, orientation 0 gives a scaled view of
// 640 x 240 and orientation 1 gives 320 x 480. Both fit, because the planes were cut for the
// roomier shape.
void setRectifyWorkSize(StereoRectifyContext& context, int orientation) {
  if (!isOrientation(orientation)) return;
  context.search.orientation = orientation;
  const float across = scaleAcrossBaseline(context.mode);
  context.scaleX = context.search.alongColumns() ? across : 1;
  context.scaleY = context.search.alongColumns() ? 1 : across;
  context.scaledSize = scaled(context.rectifiedSize, context.scaleX, context.scaleY);
  shapeScaledPlanes(context);
}

StereoRectifyContext& updateCalibrationBlock(StereoRectifyContext& context, const CaliBlock* block) {
  if (block != nullptr) loadBlock(context, *block);
  // With a null block the maps are rebuilt from `params` as it now stands, including changes made
  // to it since loading.
  buildCalibratedMaps(context);
  return context;
}

}  // namespace zelvorin::calib
