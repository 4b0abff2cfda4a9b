// The handle interface of the dense optical-flow engines. It takes no locks: a handle serves one thread at a time.
// Refused calls are logged with the tag "DFLOW".
//
// The flow (u, v) at pixel (x, y) of the first image points to (x + u, y + v) in the second.
#pragma once

#include <memory>

#include "runtime/memory.h"
#include "runtime/planar_image.h"

namespace zelvorin::denseflow {

constexpr int kDFlowOk = 0;
constexpr int kDFlowRefused = -1;

// docs/optical-flow.md compares them.
enum DFlowMethod : int {
  kMethodTvL2Ex = 0,
  kMethodHornSchunck = 1,
  kMethodDeepFlow = 2,
  kMethodTvL2ExAgain = 3,  // the same engine as method 0
  kMethodDisFlow = 4,
  kMethodDisFlowEx = 5,
  kMethodDisDepthFlow = 6,  // horizontal flow only
  kMethodDeepFlowEx = 7,
};
constexpr int kMethodCount = 8;

// DenseFlowEngine says what each one means. An engine ignores the properties that it does not have.
enum DFlowProperty : int {
  kPropertyAlpha = 0,
  kPropertyUseCallerBuffers = 1,
  kPropertyUseInitialFlow = 2,
  kPropertyCoarsestMeanFlow = 3,
  kPropertyInitialFlowU = 4,
  kPropertyInitialFlowV = 5,
  kPropertyMinFlowU = 6,
  kPropertyMinFlowV = 7,
  kPropertyMaxFlowU = 8,
  kPropertyMaxFlowV = 9,
  kPropertyFinestLevel = 10,
  kPropertyCoarsestLevel = 11,
};

struct DFlowHandle;

// Makes a handle for one DFlowMethod; `*out` is untouched on failure. A memory manager other than the heap becomes the
// toolkit's allocator for the whole process. Like all toolkit code, the engines abort when memory runs out.
[[nodiscard]] int DFlow_Create(MemHandle memHandle, DFlowHandle** out, int methodId);

// Switches are on for any value but 0; levels are truncated.
[[nodiscard]] int DFlow_SetProperty(DFlowHandle* handle, int propertyId, double value);

// Computes the flow from `img1` to `img2`, of which only the luma is read (gray, NV12, NV21 or YUV444P). The images
// must have one size, at least 4 pixels a side. `mask` is null or of that size too.
//
// `*flowX` and `*flowY` receive width * height floats without padding, which last until the handle's next
// DFlow_Process or its end. With kPropertyUseCallerBuffers or kPropertyUseInitialFlow in force, two pointers that are
// not null on entry name the arrays to work in instead. A refused call leaves both pointers alone.
[[nodiscard]] int DFlow_Process(DFlowHandle* handle, const PlanarImage* img1, const PlanarImage* img2, float** flowX,
                                float** flowY, const PlanarImage* mask);

// Frees the handle, without clearing `*handle`, and stops the toolkit's threads. A null handle is left alone.
int DFlow_Destroy(DFlowHandle** handle);

struct DFlowDeleter {
  void operator()(DFlowHandle* handle) const { DFlow_Destroy(&handle); }
};
using OwnedDFlow = std::unique_ptr<DFlowHandle, DFlowDeleter>;

// DFlow_Create on the heap. Null for an unknown method.
inline OwnedDFlow makeDFlow(int methodId) {
  DFlowHandle* handle = nullptr;
  return OwnedDFlow(DFlow_Create(kHeap, &handle, methodId) == kDFlowOk ? handle : nullptr);
}

}  // namespace zelvorin::denseflow
