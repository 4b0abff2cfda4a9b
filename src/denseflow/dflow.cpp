/*
 * Puts the flow engines behind a handle that owns one engine and the Mats of its last result.
 * DFlow_Create builds the handle and picks the engine, and DFlow_Process wraps the caller's planes
 * as Mats, settles where the flow will lie and runs the engine. DFlow_Process makes its checks
 * before it touches the flow Mats, so a refused call keeps the previous result.
 */
#include "denseflow/dflow.h"

#include <new>

#include "denseflow/deepflow.h"
#include "denseflow/engine.h"
#include "denseflow/horn_schunck.h"
#include "denseflow/tvl2ex.h"
#include "disflow/deepflowex.h"
#include "disflow/disflow.h"
#include "platform/log.h"
#include "qel/alloc.h"
#include "qel/image_mat.h"
#include "qel/parallel.h"
#include "runtime/numeric.h"

namespace zelvorin::denseflow {
namespace {

constexpr const char* kLogTag = "DFLOW";
constexpr const char* kNullArgument = "Null pointer of arguments";
constexpr const char* kDeadHandle = "Invalid engine pointer";
// Set when a handle is constructed; DFlow_Process and DFlow_Destroy refuse a handle that holds
// another value.
constexpr uint64_t kAliveTag = 88;

}  // namespace

struct DFlowHandle {
  uint64_t tag = kAliveTag;
  // The last result: buffers of the handle's own, or views of the caller's arrays.
  Mat flowX;
  Mat flowY;
  // DFlow_Create fills this before it gives the handle out, so the later calls use it without a
  // null check.
  SharedPtr<DenseFlowEngine> engine;
};

namespace {

// Returns the code, so that a caller can log and leave in one statement.
int refuse(const char* reason) {
  __android_log_print(platform::kLogWarning, kLogTag, "%s", reason);
  return kDFlowRefused;
}

SharedPtr<DenseFlowEngine> createEngine(int methodId) {
  switch (methodId) {
    case kMethodTvL2Ex:
    case kMethodTvL2ExAgain: return createTvL2ExFlow();
    case kMethodHornSchunck: return createHornSchunckFlow();
    case kMethodDeepFlow: return createDeepFlow();
    case kMethodDisFlow: return createDisFlow();
    case kMethodDisFlowEx: return createDisFlowEx();
    case kMethodDisDepthFlow: return createDisDepthFlow();
    case kMethodDeepFlowEx: return createDeepFlowEx();
    default: return nullptr;
  }
}

// The engine is replaced only once the new one exists, so an unknown id leaves the handle as it
// was.
bool DFlow_SetMethod(DFlowHandle* handle, int methodId) {
  SharedPtr<DenseFlowEngine> engine = createEngine(methodId);
  if (engine == nullptr) {
    __android_log_print(platform::kLogError, kLogTag, "Invalid method id: %d", methodId);
    return false;
  }
  handle->engine = std::move(engine);
  return true;
}

// Undoes the placement new of DFlow_Create: the destructor lets go of the engine and the Mats,
// then the block goes back through the counterpart of fastMalloc. A plain delete would not match.
void freeHandle(DFlowHandle* handle) {
  handle->~DFlowHandle();
  qel::fastFree(handle);
}

// BGR24 is known but has no luma plane to wrap. A mask in that format is therefore refused, while
// one in an unknown format is ignored.
bool isKnownFormat(uint32_t format) { return qel::hasGrayPlane(format) || format == ZQ_COLOR_FMT_BGR24; }

// A view of plane 0; empty unless that is a sound one-channel image, the only kind that any engine can work on.
Mat wrapLuma(const PlanarImage& image) {
  // The byte count is taken in 64 bits: a pitch of 65536 with 32768 rows makes 2^31, one more than
  // an int holds.
  const bool sound = qel::hasGrayPlane(image.format) && image.plane[0] != nullptr && image.pitch[0] >= image.width &&
                     int64_t{image.pitch[0]} * image.height <= INT32_MAX;
  return sound ? qel::wrapAsMat(image) : Mat();
}

// The Mat to work in for an array that the caller names. That may be the handle's own buffer, handed back from the
// previous call: it must then stay owned, and is of no use (the Mat is empty) when the size has changed.
Mat matOver(float* array, Size size, const DFlowHandle& handle) {
  for (const Mat* own : {&handle.flowX, &handle.flowY}) {
    // A Mat with a reference count owns its memory. Returning a copy of that Mat keeps the count,
    // whereas a plain view of the same address would dangle once the handle's Mat is reassigned.
    if (own->refcount != nullptr && own->ptr<float>() == array) return own->size() == size ? *own : Mat();
  }
  return Mat(size.height, size.width, qel::k32F, array);
}

void chooseFlowBuffers(DFlowHandle& handle, Size size, float* callerX, float* callerY) {
  // With an engine that leaves both getters at the base's false, the pointers passed in have no
  // effect.
  const bool wanted = handle.engine->getUseCallerBuffers() || handle.engine->getUseInitialFlow();
  if (wanted && callerX != nullptr && callerY != nullptr) {
    // Both Mats are made before either member changes. If the caller hands the handle's two
    // buffers back in swapped order, assigning flowX first would hide the buffer that callerY has
    // to be compared with.
    Mat flowX = matOver(callerX, size, handle), flowY = matOver(callerY, size, handle);
    if (!flowX.empty() && !flowY.empty()) {
      handle.flowX = std::move(flowX);
      handle.flowY = std::move(flowY);
      return;
    }
  }
  // The arrays of an earlier call were lent for that call only.
  for (Mat* flow : {&handle.flowX, &handle.flowY}) {
    // Buffers that the handle owns stay, ready for the engine to use again.
    if (flow->refcount == nullptr) flow->release();
  }
}

}  // namespace

int DFlow_Create(MemHandle memHandle, DFlowHandle** out, int methodId) {
  if (out == nullptr) return refuse(kNullArgument);
  // Must come before fastMalloc, so that the handle itself is allocated under the new setting.
  // With kHeap the allocator in force is left as it is.
  if (memHandle != kHeap) qel::setAllocator(allocateBytes, freeBlock, memHandle);
  auto* handle = new (qel::fastMalloc(sizeof(DFlowHandle))) DFlowHandle;
  if (!DFlow_SetMethod(handle, methodId)) {
    // The engine is still null here, and the destructor copes with that.
    freeHandle(handle);
    return kDFlowRefused;
  }
  *out = handle;
  return kDFlowOk;
}

int DFlow_SetProperty(DFlowHandle* handle, int propertyId, double value) {
  if (handle == nullptr) return refuse(kNullArgument);
  DenseFlowEngine& engine = *handle->engine;
  const auto number = static_cast<float>(value);
  // Tested on the double itself, so 0.5 turns a switch on although it would truncate to 0. A
  // property that the engine ignores still returns kDFlowOk.
  const bool flag = value != 0;
  // clang-format off
  switch (propertyId) {
    case kPropertyAlpha:            engine.setAlpha(number); break;
    case kPropertyUseCallerBuffers: engine.setUseCallerBuffers(flag); break;
    case kPropertyUseInitialFlow:   engine.setUseInitialFlow(flag); break;
    case kPropertyCoarsestMeanFlow: engine.setCoarsestMeanFlow(flag); break;
    case kPropertyInitialFlowU:     engine.setInitialFlowU(number); break;
    case kPropertyInitialFlowV:     engine.setInitialFlowV(number); break;
    case kPropertyMinFlowU:         engine.setMinFlowU(number); break;
    case kPropertyMinFlowV:         engine.setMinFlowV(number); break;
    case kPropertyMaxFlowU:         engine.setMaxFlowU(number); break;
    case kPropertyMaxFlowV:         engine.setMaxFlowV(number); break;
    case kPropertyFinestLevel:      engine.setFinestLevel(truncateTo(value)); break;
    case kPropertyCoarsestLevel:    engine.setCoarsestLevel(truncateTo(value)); break;
    default:                        return refuse("Invalid property id");
  }
  // clang-format on
  return kDFlowOk;
}

int DFlow_Process(DFlowHandle* handle, const PlanarImage* img1, const PlanarImage* img2, float** flowX, float** flowY,
                  const PlanarImage* mask) {
  if (handle == nullptr || img1 == nullptr || img2 == nullptr || flowX == nullptr || flowY == nullptr) {
    return refuse(kNullArgument);
  }
  if (handle->tag != kAliveTag) return refuse(kDeadHandle);

  const Mat first = wrapLuma(*img1), second = wrapLuma(*img2);
  if (first.empty() || second.empty()) return refuse("Invalid image");
  if (!handle->engine->acceptsSizes(first.size(), second.size())) return refuse("Invalid image size");
  // A mask of an unknown format counts as none.
  const bool masked = mask != nullptr && isKnownFormat(mask->format);
  const Mat maskPixels = masked ? wrapLuma(*mask) : Mat();
  // An empty wrap differs in size from the first image, so this also catches a mask whose plane is
  // unusable.
  if (masked && !maskPixels.sameSize(first)) return refuse("Invalid mask");

  chooseFlowBuffers(*handle, first.size(), *flowX, *flowY);
  // The engine may reallocate the flow Mats, so the addresses for the caller are read only
  // afterwards.
  handle->engine->calc(first, second, handle->flowX, handle->flowY, maskPixels);
  *flowX = handle->flowX.ptr<float>();
  *flowY = handle->flowY.ptr<float>();
  return kDFlowOk;
}

int DFlow_Destroy(DFlowHandle** handle) {
  if (handle == nullptr || *handle == nullptr) return kDFlowOk;
  // A refused handle is not freed, and the thread pool keeps running.
  if ((*handle)->tag != kAliveTag) return refuse(kDeadHandle);
  freeHandle(*handle);
  qel::releaseThreadPool();
  return kDFlowOk;
}

}  // namespace zelvorin::denseflow
