// Calls the zoom and crop functions in any order, starting from a handle that has only been created.
#include <pthread.h>

#include <cerrno>
#include <vector>

#include "fuzz/input.h"
#include "sim/phone/phone.h"

namespace zelvorin::fuzz {
namespace {

// A byte modulo kCount picks one, so 21 means kGetZoomVal. The order is part of what stored inputs
// mean.
enum class Call {
  kInit,
  kUninit,
  kSetImageSize,
  kSetZoomList,
  kSetZoomListByPrecision,
  kSetMinViewRatio,
  kSetMappedFovRatio,
  kGetZoomVal,
  kGetInputCropRoi,
  kConvertShift,
  kConvertCrop,
  kGetCaliInfo,
  kGetCamera,
  kProcess,
  kCount
};

constexpr int kMaxCalls = 24;

// Set by the first run and not cleared again. From then on __wrap_pthread_create refuses every
// thread.
bool fuzzing = false;

// Relies on the status codes lying in one unbroken range. Callers that ignore the result still
// come here for the check.
bool succeeded(int32_t status) {
  require(status >= ZLVRN_OK && status <= ZLVRN_UNSUPPORTED, "the status is a documented one");
  return status == ZLVRN_OK;
}

// A camera service that passes each answer on to later calls, but not faithfully.
class Caller {
 public:
  explicit Caller(Input& input) : input_(input) {
    const InitParam param = factory_.initParam();
    require(MVN_ZLVRN_Init(&handle_, &param) == ZLVRN_OK, "a sound phone is accepted");
  }
  // A copy would hold the same handle_, and both destructors would release it.
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;
  ~Caller() { MVN_ZLVRN_Uninit(&handle_); }

  void make(Call call) {
    switch (call) {
      case Call::kInit: return init();
      case Call::kUninit: succeeded(MVN_ZLVRN_Uninit(&handle_)); return;
      case Call::kSetImageSize: return setImageSize();
      case Call::kSetZoomList: return setZoomList();
      case Call::kSetZoomListByPrecision: return setZoomListByPrecision();
      case Call::kSetMinViewRatio: succeeded(MVN_ZLVRN_SetMinViewRatio(handle_, input_.near(0.6f))); return;
      // The temporary array lives until the end of the whole expression, so its data outlasts the
      // call.
      case Call::kSetMappedFovRatio: succeeded(MVN_ZLVRN_SetMappedFOVRatio(handle_, near({2, 4, 2}).data())); return;
      case Call::kGetZoomVal: return getZoomVal();
      case Call::kGetInputCropRoi: return getInputCropRoi();
      case Call::kConvertShift: return convertShift();
      case Call::kConvertCrop: return convertCrop();
      case Call::kGetCaliInfo: return getCaliInfo();
      case Call::kGetCamera: return getCamera();
      default: return process();
    }
  }

 private:
  std::array<float, 3> near(std::array<float, 3> values) {
    for (float& value : values) input_.vary(value);
    return values;
  }
  int32_t anyCamera() { return input_.near<int32_t>(ZLVRN_CAMERA_WIDE); }
  ::ImageRect anyView() { return input_.near(sim::viewOfZoom(phone_.cameras[0], 0.25 + input_.below(256) / 32.0)); }

  // The damage to the blobs stays in factory_ and adds up over repeated calls, while param starts
  // afresh from it.
  void init() {
    input_.varyFloatIn(input_.oneOf(factory_.blobs));
    InitParam param = factory_.initParam();
    param.referenceCamera = anyCamera();
    for (float* fov : {&param.fovUltraWide, &param.fovWide, &param.fovTele}) input_.vary(*fov);
    // The sizes may shrink or turn negative but not exceed the real ones. A larger one would claim
    // bytes that the blob does not have, and an overrun would then be the fuzzer's doing.
    for (int32_t* size : {&param.caliBlobUwWSize, &param.caliBlobUwTSize, &param.caliBlobWTSize}) {
      *size = std::min(*size, input_.near(*size));
    }
    // Init overwrites handle_, so the old one has to be released first. After a refusal it is
    // null, and the calls that follow are tried with a null handle.
    MVN_ZLVRN_Uninit(&handle_);
    require(succeeded(MVN_ZLVRN_Init(&handle_, &param)) == (handle_ != nullptr), "only success gives a handle");
  }

  void setImageSize() {
    const auto mode = input_.near<uint32_t>(ZLVRN_ZOOM_MODE_PER_CAMERA);
    input_.vary(input_.oneOf(factory_.sizes));
    succeeded(MVN_ZLVRN_SetImageSize(handle_, factory_.sizes.data(), mode));
  }

  void setZoomList() {
    std::vector<::ImageRect> rects[3];
    ZoomList lists[3];
    for (int camera = 0; camera < 3; ++camera) {
      // Ranges from -1 to 4. With -1 no rectangle is added, and the list goes out with a negative
      // count.
      const int count = input_.below(6) - 1;
      for (int i = 0; i < count; ++i) rects[camera].push_back(anyView());
      // Taken after the last push_back, which could have moved the rectangles. The vectors must
      // outlive the call below.
      lists[camera] = {count, rects[camera].data()};
    }
    succeeded(MVN_ZLVRN_SetZoomList(handle_, lists));
  }

  void setZoomListByPrecision() {
    const std::array steps = near({0.1f, 0.1f, 0.1f});
    const std::array maxZooms = near({4, 4, 4});
    ZoomList* lists = nullptr;
    if (succeeded(MVN_ZLVRN_SetZoomListByPrecision(handle_, steps.data(), maxZooms.data(), &lists))) {
      // Hands the library's own lists straight back to it.
      succeeded(MVN_ZLVRN_SetZoomList(handle_, lists));
    }
  }

  void getZoomVal() {
    rects_[0] = anyView();
    ::ImageRect* crops[3];
    // After a failure crops may be unset, so rects_ keeps its earlier crops. Otherwise some are
    // blanked by chance, and the rest go on to getInputCropRoi and process.
    if (!succeeded(MVN_ZLVRN_GetZoomVal(handle_, rects_[0], crops))) return;
    for (int camera = 0; camera < 3; ++camera) rects_[1 + camera] = input_.flag() ? ::ImageRect{} : *crops[camera];
  }

  void getInputCropRoi() {
    input_.vary(input_.oneOf(rects_));
    const int32_t camera = anyCamera();
    const int32_t shiftX = input_.near(0);
    const int32_t shiftY = input_.near(0);
    ::ImageRect* windows[3];
    float* zooms[3];
    if (!succeeded(MVN_ZLVRN_GetInputCropROI(handle_, rects_, nullptr, camera, shiftX, shiftY, windows, zooms))) return;
    // Kept for process, which passes param_ on. Until this has succeeded once, the windows there
    // are all zero.
    for (int i = 0; i < 3; ++i) param_.cropRect[i] = *windows[i];
  }

  void convertShift() {
    int32_t dx = input_.near(0);
    int32_t dy = input_.near(0);
    succeeded(MVN_ZLVRN_ConvertImageShiftFromActiveRangeToFectchWin(handle_, anyCamera(), &dx, &dy));
  }

  void convertCrop() {
    ::ImageRect rect = anyView();
    ::ImageRect* const rects[3] = {&rect, &rect, nullptr};
    // The one rect serves as two of the inputs and as the output, so the call meets arguments that
    // overlap.
    const int32_t width = input_.near(1920);
    const int32_t height = input_.near(1080);
    succeeded(MVN_ZLVRN_ConvertCropROIForDC(handle_, rects, anyCamera(), width, height, &rect));
  }

  void getCaliInfo() {
    CaliBlob blobs[3];
    for (int pair = 0; pair < 3; ++pair) {
      constexpr int32_t kSize = sizeof(sim::CalibrationBlob);
      // Capped at the true size for the same reason as in init.
      blobs[pair] = {factory_.blobs[pair].data(), std::min(kSize, input_.near(kSize))};
    }
    uint64_t sizes[6];
    succeeded(MVN_ZLVRN_GetCaliInfo(blobs, sizes));
  }

  void getCamera() {
    MVN_ZLVRN_GetCameraType(handle_, static_cast<int32_t>(MVN_ZLVRN_GetCamraID(handle_, anyCamera())));
  }

  // The images are tiny: this is for what the zooms do to a frame's way.
  void process() {
    const sim::Frame blank(8, 6);
    const sim::Frame output(8, 6);
    ::PlanarImage image = sim::recordOf(blank);
    ::PlanarImage out = sim::recordOf(output);
    ::PlanarImage* in[3];
    // The cameras that are present share one record, so the same pointer can come up to three
    // times.
    for (::PlanarImage*& camera : in) camera = input_.flag() ? nullptr : &image;
    succeeded(MVN_ZLVRN_Process(handle_, in, rects_, &param_, &out));
  }

  Input& input_;
  // Has to be declared before factory_, which is built from it.
  const sim::Phone phone_{4000, 3000};
  sim::FactoryData factory_{phone_};
  ZoomFusionHandle* handle_ = nullptr;
  ::ImageRect rects_[4] = {};
  FrameParam param_ = {};
};

}  // namespace

// Starting threads would take far longer than all these calls, and they do without. The linker sends every request for
// one here; libFuzzer has its own before the first run.
extern "C" int __real_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
extern "C" int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*),
                                     void* argument) {
  // pthread_create returns its error instead of setting errno. EAGAIN is what it gives when the
  // system has no room for another thread.
  return fuzzing ? EAGAIN : __real_pthread_create(thread, attributes, routine, argument);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing = true;
  Input input(data, size);
  Caller caller(input);
  // Once the bytes are used up, zeros would read as kInit over and over, so the loop ends there.
  // The Caller's destructor then releases the handle, and the next run starts with a new one.
  for (int calls = 0; calls < kMaxCalls && !input.empty(); ++calls) caller.make(input.choice<Call>());
  return 0;
}

}  // namespace zelvorin::fuzz
