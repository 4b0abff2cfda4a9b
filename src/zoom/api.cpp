// The exported functions. Each checks the caller's pointers and indices, and hands the work on.
#include <algorithm>
#include <cstring>

#include "zelvorin_fuse.h"
#include "zoom/crop_windows.h"
#include "zoom/handle.h"
#include "zoom/process.h"
#include "zoom/zoom_lists.h"

namespace fusion = zelvorin::fusion;
namespace zoom = zelvorin::zoom;
using zelvorin::Status;
using zoom::isCamera;
using zoom::kCameraCount;
using zoom::kPairCount;

// The engine fills its own declaration of the metadata, and the caller reads the public one.
static_assert(sizeof(fusion::FusionMetaData) == sizeof(FusionMetaData));
// Equal sizes would not reveal two fields that had changed places, so the offsets are compared as
// well. The engine's `header` has to begin where the public declaration has `ratio`.
static_assert(offsetof(fusion::FusionMetaData, faces) == offsetof(FusionMetaData, faces));
static_assert(offsetof(fusion::FusionMetaData, header) == offsetof(FusionMetaData, ratio));
static_assert(offsetof(fusion::FusionMetaData, status) == offsetof(FusionMetaData, status));
static_assert(offsetof(fusion::FusionMetaData, outcome) == offsetof(FusionMetaData, outcome));
// The engine's outcome reaches the caller as a bare number, so each value must equal its public
// code. An outcome added to the engine needs a public code and a line here.
static_assert(static_cast<int32_t>(fusion::FrameOutcome::kFused) == ZLVRN_FRAME_FUSED);
static_assert(static_cast<int32_t>(fusion::FrameOutcome::kOneCamera) == ZLVRN_FRAME_ONE_CAMERA);
static_assert(static_cast<int32_t>(fusion::FrameOutcome::kWarpFailed) == ZLVRN_FRAME_WARP_FAILED);
static_assert(static_cast<int32_t>(fusion::FrameOutcome::kAlignmentFailed) == ZLVRN_FRAME_ALIGNMENT_FAILED);
static_assert(static_cast<int32_t>(fusion::FrameOutcome::kOutOfMemory) == ZLVRN_FRAME_OUT_OF_MEMORY);
static_assert(static_cast<int32_t>(fusion::FrameOutcome::kRectificationFailed) == ZLVRN_FRAME_RECTIFICATION_FAILED);
static_assert(static_cast<int32_t>(fusion::FrameOutcome::kMaskFailed) == ZLVRN_FRAME_MASK_FAILED);
static_assert(static_cast<int32_t>(fusion::FrameOutcome::kBlendFailed) == ZLVRN_FRAME_BLEND_FAILED);

namespace {

// Read as a signed number this is -1, which MVN_ZLVRN_GetCameraType answers with
// ZLVRN_CAMERA_NONE.
constexpr uint32_t kNoCameraId = 0xFFFFFFFF;
constexpr int32_t kVersionStatus = 128;
// An exclusive bound: a ratio equal to it is refused.
constexpr float kLeastMinViewRatio = 0.0001f;

constexpr int32_t code(Status status) { return static_cast<int32_t>(status); }

template <typename... Pointees>
bool anyNull(Pointees*... pointers) {
  // Looks at the pointers themselves, not at the entries of an array that one of them points to.
  return ((pointers == nullptr) || ...);
}

// An array parameter such as sizes[3] is only a pointer, so its length has to be restated for the
// functions that take a span of fixed extent. The caller must really supply that many elements, as
// nothing here can check it.
template <size_t kCount, typename T>
std::span<T, kCount> arrayOf(T* first) {
  return std::span<T, kCount>(first, kCount);
}

// What must hold before a request can be measured.
Status checkReadyForRequests(const zoom::Handle& handle) {
  if (!isCamera(handle.referenceCamera)) return Status::kBadArgument;
  // Missing zoom lists matter only while passThroughFlag is set. Without it a valid reference
  // camera is enough.
  return handle.passThroughFlag && !zoom::allZoomListsSet(handle) ? Status::kBadState : Status::kOk;
}

}  // namespace

int32_t MVN_ZLVRN_Init(ZoomFusionHandle** handle, const InitParam* param) {
  if (anyNull(handle, param)) {
    // When only `param` is null, this destroys whatever `*handle` holds, so the caller's variable
    // must be null or a live handle before the call.
    MVN_ZLVRN_Uninit(handle);
    return ZLVRN_BAD_ARGUMENT;
  }
  *handle = zelvorin::createObject<ZoomFusionHandle>(zelvorin::kHeap);
  if (*handle == nullptr) return ZLVRN_OUT_OF_MEMORY;
  const Status status = zoom::initializeHandle(**handle, *param);
  // A handle that was only partly set up is destroyed and the caller's variable becomes null
  // again, so a failed call leaves nothing to release.
  if (failed(status)) MVN_ZLVRN_Uninit(handle);
  return code(status);
}

int32_t MVN_ZLVRN_Uninit(ZoomFusionHandle** handle) {
  // The caller's variable is cleared before the handle goes, so a repeated call finds null there
  // instead of a dead handle.
  if (handle != nullptr) zelvorin::destroyObject(zelvorin::kHeap, std::exchange(*handle, nullptr));
  return ZLVRN_OK;
}

int32_t MVN_ZLVRN_SetImageSize(ZoomFusionHandle* handle, const ImageSizeInfo sizes[3], uint32_t mode) {
  if (anyNull(handle, sizes)) return ZLVRN_BAD_ARGUMENT;
  zoom::setImageSize(*handle, arrayOf<kCameraCount>(sizes), mode);
  return ZLVRN_OK;
}

int32_t MVN_ZLVRN_SetZoomList(ZoomFusionHandle* handle, const ZoomList lists[3]) {
  if (anyNull(handle, lists)) return ZLVRN_BAD_ARGUMENT;
  return code(zoom::installZoomLists(*handle, arrayOf<kCameraCount>(lists)));
}

int32_t MVN_ZLVRN_SetZoomListByPrecision(ZoomFusionHandle* handle, const float step[3], const float maxZoom[3],
                                         ZoomList** lists) {
  // `lists` is left out of this check and handed on even when it is null.
  if (anyNull(handle, step, maxZoom)) return ZLVRN_BAD_ARGUMENT;
  return code(
      zoom::installZoomListsByPrecision(*handle, arrayOf<kCameraCount>(step), arrayOf<kCameraCount>(maxZoom), lists));
}

int32_t MVN_ZLVRN_SetMinViewRatio(ZoomFusionHandle* handle, float ratio) {
  // The negated comparison also refuses a NaN, which `ratio <= kLeastMinViewRatio` would let
  // through.
  if (handle == nullptr || !(ratio > kLeastMinViewRatio)) return ZLVRN_BAD_ARGUMENT;
  handle->minViewRatio = ratio;
  return ZLVRN_OK;
}

int32_t MVN_ZLVRN_SetMappedFOVRatio(ZoomFusionHandle* handle, const float ratios[3]) {
  if (anyNull(handle, ratios)) return ZLVRN_BAD_ARGUMENT;
  std::copy_n(ratios, kPairCount, handle->mappedFovRatios.begin());
  return ZLVRN_OK;
}

int32_t MVN_ZLVRN_SetSimulationDump(ZoomFusionHandle* handle, uint64_t flag, const char* folder) {
  if (anyNull(handle, folder)) return ZLVRN_BAD_ARGUMENT;
  handle->dumpFlag = flag;
  // Clearing the whole array first removes the tail of a longer, earlier name and puts a zero
  // after a shorter new one. A name longer than kMaxDumpFolderLength is cut off there.
  handle->dumpFolder = {};
  std::copy_n(folder, strnlen(folder, zoom::kMaxDumpFolderLength), handle->dumpFolder.begin());
  return ZLVRN_OK;
}

int32_t MVN_ZLVRN_GetZoomVal(ZoomFusionHandle* handle, ImageRect request, ImageRect* crops[3]) {
  if (anyNull(handle, crops)) return ZLVRN_BAD_ARGUMENT;
  if (const Status status = checkReadyForRequests(*handle); failed(status)) return code(status);
  // The result is kept in the handle because the caller receives pointers into it. Assigning the
  // request afresh also clears what the previous call left behind.
  zoom::ZoomValResult& result = handle->zoomValResult = {request};
  if (const Status status = zoom::computeZoomVal(*handle, result, handle->zoomMode); failed(status))
    return code(status);
  // The caller's pointers are set only on success. They stay usable until the handle is destroyed,
  // but the next call overwrites the rectangles behind them, so a caller that needs them longer
  // must copy them.
  for (int camera = 0; camera < kCameraCount; ++camera) crops[camera] = &result.crops[camera];
  return ZLVRN_OK;
}

int32_t MVN_ZLVRN_GetInputCropROI(ZoomFusionHandle* handle, const ImageRect rects[4], const void* /*reserved*/,
                                  int32_t camera, int32_t shiftX, int32_t shiftY, ImageRect* windows[3],
                                  float* zooms[3]) {
  // A valid reference camera is all that the handle must have here; the zoom lists that
  // checkReadyForRequests may demand are not asked for.
  if (anyNull(handle, rects, windows, zooms) || !isCamera(handle->referenceCamera)) return ZLVRN_BAD_ARGUMENT;
  const Status status = zoom::computeCropRoiOfRequest(*handle, arrayOf<4>(rects), {camera, shiftX, shiftY});
  if (failed(status)) return code(status);
  for (int index = 0; index < kCameraCount; ++index) {
    // These point into the handle too, so they end with it, and a later call may change the values
    // behind them.
    windows[index] = &handle->cropRoiResult.windows[index];
    zooms[index] = &handle->cropRoiResult.zooms[index];
  }
  return ZLVRN_OK;
}

int32_t MVN_ZLVRN_ConvertImageShiftFromActiveRangeToFectchWin(ZoomFusionHandle* handle, uint32_t camera, int32_t* dx,
                                                              int32_t* dy) {
  if (anyNull(handle, dx, dy) || !isCamera(camera)) return ZLVRN_BAD_ARGUMENT;
  // The shifts serve as input and output: the status is the only return value, and the converted
  // numbers replace the caller's.
  return code(zoom::convertShiftToImage(handle->sizes[camera], *dx, *dy));
}

int32_t MVN_ZLVRN_ConvertCropROIForDC(ZoomFusionHandle* handle, ImageRect* const rects[3], int32_t camera,
                                      int32_t width, int32_t height, ImageRect* out) {
  // Only the chosen camera's entry is read, so the other two may be null. The index has to be
  // tested first, since the last condition uses it.
  if (anyNull(handle, rects, out) || !isCamera(camera) || rects[camera] == nullptr) return ZLVRN_BAD_ARGUMENT;
  *out = zoom::moveIntoCentredPart(handle->sizes[camera], *rects[camera], width, height);
  return ZLVRN_OK;
}

int32_t MVN_ZLVRN_Process(ZoomFusionHandle* handle, PlanarImage* const in[3], const ImageRect rects[4],
                          const FrameParam* param, PlanarImage* out) {
  if (anyNull(handle, in, rects, param, out)) return ZLVRN_BAD_ARGUMENT;
  // Both refusals come before an image is touched, so `out` still has its old contents after them.
  if (const Status status = checkReadyForRequests(*handle); failed(status)) return code(status);
  return code(zoom::processRequest(*handle, arrayOf<kCameraCount>(in), arrayOf<4>(rects), *param, *out));
}

int32_t MVN_ZLVRN_GetMetaData(ZoomFusionHandle* handle, void** data, uint32_t* size) {
  if (anyNull(handle, data, size)) return ZLVRN_BAD_ARGUMENT;
  return code(fusion::fusionEngineGetMetaData(*handle->engine, *data, *size));
}

uint32_t MVN_ZLVRN_GetCamraID(ZoomFusionHandle* handle, int32_t index) {
  return handle != nullptr && isCamera(index) ? handle->cameraIds[index] : kNoCameraId;
}

int32_t MVN_ZLVRN_GetCameraType(ZoomFusionHandle* handle, int32_t cameraId) {
  // Negative ids are turned away before the cast below, which would make 0xFFFFFFFF of -1 and
  // could then match a stored id of that value.
  if (handle == nullptr || cameraId < 0) return ZLVRN_CAMERA_NONE;
  // The search runs downwards, so the highest index wins when cameras share an id: with the ids 5,
  // 7 and 7, asking for 7 gives camera 2.
  for (int camera = kCameraCount - 1; camera >= 0; --camera) {
    if (handle->cameraIds[camera] == static_cast<uint32_t>(cameraId)) return camera;
  }
  return ZLVRN_CAMERA_NONE;
}

int32_t MVN_ZLVRN_GetCaliInfo(const CaliBlob blobs[3], uint64_t sizes[6]) {
  if (anyNull(blobs, sizes)) return ZLVRN_BAD_ARGUMENT;
  // Each blob yields two numbers, hence six for three blobs. No handle is involved, so this can be
  // called before MVN_ZLVRN_Init.
  return code(zoom::readCalibratedSizes(arrayOf<kPairCount>(blobs), arrayOf<2 * kPairCount>(sizes)));
}

const VersionInfo* MVN_ZLVRN_GetVersion() {
  // Static storage keeps the returned pointer valid for as long as the library is loaded, and the
  // caller has nothing to free.
  static constexpr VersionInfo kVersion = {
      1,
      2,
      12523,
      358,
      "Morvane_Zelvorin_1.2.125231001.358_#21220-3-B32706",
      "01/28/2020",
      "Zoom arithmetic and two-camera fusion for a phone with three rear cameras."};
  return &kVersion;
}

int32_t MVN_ZLVRN_GetVersionStatus() { return kVersionStatus; }

int32_t MVN_ZLVRN_GetDebugInfo() { return 0; }
int32_t MVN_ZLVN_SetDump() { return 0; }

// The variadic parameters let a caller pass any arguments to these four. None is read, not even
// the handle, so the answer is the same for a null one.
int32_t MVN_ZLVRN_SetDCCaliData(ZoomFusionHandle*, ...) { return ZLVRN_UNSUPPORTED; }
int32_t MVN_ZLVRN_SetDCCaliMapInfo(ZoomFusionHandle*, ...) { return ZLVRN_UNSUPPORTED; }
int32_t MVN_ZLVRN_EnableDistortionCorrection(ZoomFusionHandle*, ...) { return ZLVRN_UNSUPPORTED; }
int32_t MVN_ZLVRN_SetDCFrameInfo2(ZoomFusionHandle*, ...) { return ZLVRN_UNSUPPORTED; }
