#include "zoom/process.h"

#include <sched.h>

#include <algorithm>

#include "face/orientation.h"
#include "zoom/crop_windows.h"
#include "zoom/dump.h"
#include "zoom/image_layout.h"
#include "zoom/zoom_math.h"

namespace zelvorin::zoom {
namespace {

// Moves the calling thread, and so every thread that it starts, to the fast processors for as long as it lives. On a
// machine without them the kernel refuses, and nothing changes.
class FastCorePin {
 public:
  FastCorePin() {
    if (sched_getaffinity(0, sizeof(before_), &before_) != 0) return;
    cpu_set_t fast;
    CPU_ZERO(&fast);
    for (int cpu = kFirstFastCpu; cpu <= kLastFastCpu; ++cpu) CPU_SET(cpu, &fast);
    pinned_ = sched_setaffinity(0, sizeof(fast), &fast) == 0;
  }
  FastCorePin(const FastCorePin&) = delete;
  FastCorePin& operator=(const FastCorePin&) = delete;
  ~FastCorePin() {
    if (pinned_) sched_setaffinity(0, sizeof(before_), &before_);
  }

 private:
  static constexpr int kFirstFastCpu = 4;
  static constexpr int kLastFastCpu = 7;

  cpu_set_t before_;
  bool pinned_ = false;
};

// The caller's input images as records of the library. One without pixels counts as absent.
class InputImages {
 public:
  explicit InputImages(std::span<CallerImage* const, kCameraCount> in) {
    for (int camera = 0; camera < kCameraCount; ++camera) {
      if (in[camera] == nullptr || in[camera]->plane[0] == nullptr) continue;
      records_[camera] = importImage(*in[camera]);
      images_[camera] = &records_[camera];
    }
  }
  InputImages(const InputImages&) = delete;
  InputImages& operator=(const InputImages&) = delete;

  const fusion::CameraImages& get() const { return images_; }

 private:
  PerCamera<PlanarImage> records_;
  fusion::CameraImages images_ = {};
};

bool describesFrame(const fusion::CameraImages& images, FrameRects rects, const PlanarImage& out) {
  int imageCount = 0;
  int rectCount = 0;
  for (int camera = 0; camera < kCameraCount; ++camera) {
    if (images[camera] != nullptr && !isWellFormed(*images[camera])) return false;
    imageCount += images[camera] != nullptr;
    rectCount += !isRectEmpty(rects[1 + camera]);
  }
  return imageCount >= 2 && rectCount >= 2 && !isRectEmpty(rects[0]) && isWellFormed(out);
}

// The whole word is compared, so with the camera letter switched on every face counts as upright.
int32_t faceCodeOf(uint32_t orientation) {
  switch (orientation) {
    case 1: return face::kTopAtLeft;
    case 2: return face::kUpsideDown;
    case 3: return face::kTopAtRight;
    default: return face::kUpright;
  }
}

fusion::FaceBlock copyFaces(const CameraFrameInfo& camera, uint32_t orientation) {
  fusion::FaceBlock block;
  block.count = std::min(faceCountOf(camera), fusion::kMaxFaces);
  for (int i = 0; i < block.count; ++i) {
    block.rects[i] = importRect(camera.faces[i]);
    block.codes[i] = faceCodeOf(orientation);
  }
  return block;
}

fusion::FrameParamCopy copyFrameParams(const FrameParam& param) {
  fusion::FrameParamCopy copy;
  copy.orientation = param.orientation;
  for (int index = 0; index < kCameraCount; ++index) {
    const CameraFrameInfo& camera = param.camera[index];
    copy.camera[index] = {.param0 = camera.param0,
                          .param1 = static_cast<uint32_t>(camera.param1),
                          .param2 = static_cast<uint32_t>(camera.param2),
                          .param3 = static_cast<uint32_t>(camera.param3),
                          .param4 = static_cast<uint32_t>(camera.param4),
                          .param5 = camera.param5,
                          .param6 = camera.param6,
                          .param7 = camera.param7,
                          .param8 = camera.param8,
                          .param9 = camera.param9,
                          .faces = copyFaces(camera, param.orientation),
                          .cropRect = importRect(param.cropRect[index])};
  }
  return copy;
}

// One blank calibration spoils every frame, whichever pair it belongs to.
bool calibrationsUsable(const Handle& handle) {
  for (int pair = 0; pair < kPairCount; ++pair) {
    if (handle.hasCalibration(pair) && !handle.pairCali[pair].hasFocalLengths()) return false;
  }
  return true;
}

// For the frames that leave the engine out, whether or not their copy can be made.
void recordOneCamera(Handle& handle) { handle.engine->metaData.outcome = fusion::FrameOutcome::kOneCamera; }

}  // namespace

Status processRequest(Handle& handle, std::span<CallerImage* const, kCameraCount> in, FrameRects rects,
                      const FrameParam& param, CallerImage& out) {
  const InputImages inputs(in);
  const fusion::CameraImages& images = inputs.get();
  const PlanarImage output = importImage(out);
  if (!describesFrame(images, rects, output)) return Status::kBadArgument;

  if (handle.passThroughFlag && checkPassThroughRect(handle, rects[0].left) == Status::kUnsupported) {
    recordOneCamera(handle);
    // Of at least two images, the first is one of these.
    return copyPassThrough(images[kUltraWide] != nullptr ? images[kUltraWide] : images[kWide], &out);
  }

  RETURN_IF_FAILED(measureZooms(handle, rects, handle.zoomFrame));
  handle.frameCopy = copyFrameParams(param);
  if (handle.cachedWideFlag && images[kWide] != nullptr) handle.cachedWide.update(*images[kWide]);
  if (handle.dumpFlag != 0) {
    runSimulationDump(handle, {images, rects, param, handle.zoomOn(handle.referenceCamera, rects[0])});
  }

  if (!calibrationsUsable(handle)) {
    recordOneCamera(handle);
    (void)copyPassThrough(images[kWide], &out);
    return Status::kUnsupported;
  }
  if (!failed(runEnginePinned(handle, images, handle.zoomFrame, handle.frameCopy, output))) return Status::kOk;

  // Callers rely on getting a frame, so the wide image stands in, even where it is the pair's narrower one.
  return failed(copyPassThrough(images[kWide], &out)) ? Status::kBadArgument : Status::kOk;
}

Status runEnginePinned(Handle& handle, const fusion::CameraImages& in, fusion::ZoomFrame& zoomFrame,
                       const fusion::FrameParamCopy& frameCopy, const PlanarImage& out) {
  const FastCorePin pin;
  return fusion::fusionEngineProcess(*handle.engine, handle.pairCali, in, handle.fovDegrees, zoomFrame, frameCopy, out);
}

}  // namespace zelvorin::zoom
