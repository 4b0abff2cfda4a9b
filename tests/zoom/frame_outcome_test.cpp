// What the metadata says of each frame on one handle, checked against the pixels of the output.
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "align/resize/halve.h"
#include "runtime/stage_marks.h"
#include "sim/rig/quality.h"
#include "tests/support/faults.h"
#include "tests/support/images.h"
#include "tests/zoom/phone.h"

namespace zelvorin::test {
namespace {

constexpr double kFarDepth = 5000;  // millimetres
constexpr double kNearDepth = 600;

// Fails the allocations that the calling thread makes in one stage of the frame: every one, or only the one of number
// `index`, counted from 0.
class FailInStage final : public FaultChooser, public StageListener {
 public:
  explicit FailInStage(const char* stage, int64_t index = kEveryCall) : stage_(stage), index_(index) {
    stageListener = this;
  }
  FailInStage(const FailInStage&) = delete;
  FailInStage& operator=(const FailInStage&) = delete;
  ~FailInStage() { stageListener = nullptr; }

  void stageBegins(const char* name) override { inStage_ = std::strcmp(name, stage_) == 0; }
  // The listener is the calling thread's own, so the other threads never fail.
  bool fails() override {
    if (stageListener != this || !inStage_) return false;
    return index_ == kEveryCall || calls_++ == index_;
  }

 private:
  const char* stage_;
  int64_t index_;
  int64_t calls_ = 0;
  bool inStage_ = false;
};

sim::Scene flatWall(const sim::Camera& view) {
  return {{sim::shapeSurface(1, view.focal, view.width / view.focal), kFarDepth}};
}

// The near object takes a frame along the full mask path, which refuses a brightness offset of 80 levels or more.
sim::Scene sceneWithDepth(const sim::Camera& view) {
  const double side = view.width / view.focal;
  sim::Scene scene = flatWall(view);
  scene.push_back({sim::shapeSurface(2, view.focal, side), kNearDepth,
                   sim::Ellipse{-0.1 * side, 0.05 * side, 0.1 * side, 0.1 * side}});
  return scene;
}

// Darkens the wide image and brightens the tele one. With the tele camera's own gain, the mean offset without sign
// over the overlap's cells is 80 levels for (38, 37), and 79 for (37, 37).
auto offsetBy(int darker, int brighter) {
  return [=](Shot& s) {
    brighten(s.frames[kWide].luma(), -darker);
    brighten(s.frames[kTele].luma(), brighter);
  };
}

struct Frame {
  const char* what;
  double zoom;
  std::function<void(Shot&)> spoil;
  int outcome;
  int status;  // after the frame
  int wider = kWide;
  const char* failingStage = nullptr;  // whose allocations fail
  bool noThreads = false;
};

// One handle through the frames that a camera service meets. After each, the outcome must say what the output is, the
// status must hold the last failure to register, and the coverage must be that of the last fused frame.
TEST(FrameOutcome, TellsWhatEachFrameOfAHandleIs) {
  Phone phone(realCameras(480, 360, kWide, 2));
  phone.param.caliBlobUwW = nullptr;
  phone.param.caliBlobUwWSize = 0;
  const sim::Scene scene = sceneWithDepth(phone.cameras[kWide].zoomed(1.6));
  const auto asShot = [](Shot&) {};

  const Frame frames[] = {
      {"no thread for the mesh warp", 1.6, asShot, ZLVRN_FRAME_WARP_FAILED, 0, kWide, nullptr, true},
      {"fused", 1.6, asShot, ZLVRN_FRAME_FUSED, 0},
      {"a zoom below the band", 1.2, asShot, ZLVRN_FRAME_ONE_CAMERA, 0},
      {"a wider camera that lags the zoom", 1.6, [](Shot& s) { s.rects[0] = viewAt(1.63); },
       ZLVRN_FRAME_RECTIFICATION_FAILED, ZLVRN_RECTIFICATION_FAILED},
      {"a brightness offset of 86 levels", 1.6, offsetBy(43, 43), ZLVRN_FRAME_MASK_FAILED, ZLVRN_RECTIFICATION_FAILED},
      {"a pair without calibration", 1.6, asShot, ZLVRN_FRAME_ONE_CAMERA, ZLVRN_RECTIFICATION_FAILED, kUltraWide},
      {"fused again", 1.6, asShot, ZLVRN_FRAME_FUSED, ZLVRN_RECTIFICATION_FAILED},
      {"no memory for the blend", 1.9, asShot, ZLVRN_FRAME_OUT_OF_MEMORY, ZLVRN_RECTIFICATION_FAILED, kWide, "blend"},
      {"the same frame with memory", 1.9, asShot, ZLVRN_FRAME_FUSED, ZLVRN_RECTIFICATION_FAILED},
  };

  phone.open();
  int32_t coverage = 0;
  std::vector<std::pair<sim::Frame, int32_t>> fused;
  for (const Frame& frame : frames) {
    SCOPED_TRACE(frame.what);
    Shot shot = phone.capture(scene, frame.wider, frame.zoom);
    frame.spoil(shot);
    {
      std::optional<FailInStage> chooser;
      std::optional<AllocationFault> noMemory;
      if (frame.failingStage != nullptr) noMemory.emplace(chooser.emplace(frame.failingStage));
      std::optional<ThreadStartFault> noThreads;
      if (frame.noThreads) noThreads.emplace();
      ASSERT_EQ(shot.process(phone.handle), ZLVRN_OK);
      EXPECT_TRUE(!noMemory || noMemory->struck());
    }
    const FusionMetaData metaData = phone.metaData();
    EXPECT_EQ(metaData.outcome, frame.outcome);
    EXPECT_EQ(metaData.status, frame.status);

    // A frame that is not fused is a copy of the wide image, which has the zoom here.
    const bool isWideImage = imagesMatch(viewOf(shot.out), shot.frames[kWide].image());
    EXPECT_EQ(isWideImage, frame.outcome != ZLVRN_FRAME_FUSED);
    if (frame.outcome == ZLVRN_FRAME_FUSED) {
      EXPECT_GE(metaData.maskCoverage % 1000, 30);
      coverage = metaData.maskCoverage;
      fused.push_back({shot.outFrame.clone(), coverage});
    }
    EXPECT_EQ(metaData.maskCoverage, coverage);
  }
  ASSERT_EQ(fused.size(), 3);
  EXPECT_TRUE(imagesMatch(fused[1].first.image(), fused[0].first.image())) << "the same frame fuses the same way";
  EXPECT_NE(fused[2].second, fused[1].second) << "the frame whose blend failed had a coverage of its own";
}

// The alignment notes its failure in the status, but a failure for want of memory must still read as such. Every
// allocation that the tracking makes on the calling thread fails in turn, each on a fresh handle.
TEST(FrameOutcome, TellsThatTheAlignmentRanOutOfMemory) {
  Phone phone(realCameras(480, 360, kWide, 2));
  Shot shot = phone.capture(sceneWithDepth(phone.cameras[kWide].zoomed(1.6)), kWide, 1.6);
  int alignmentFailures = 0;
  for (int64_t index = 0;; ++index) {
    SCOPED_TRACE(testing::Message() << "allocation " << index << " of the tracking fails");
    phone.open();
    FailInStage chooser("tracking", index);
    const AllocationFault noMemory(chooser);
    ASSERT_EQ(shot.process(phone.handle), ZLVRN_OK);
    if (!noMemory.struck()) {
      EXPECT_EQ(phone.metaData().outcome, ZLVRN_FRAME_FUSED);
      break;
    }
    EXPECT_EQ(phone.metaData().outcome, ZLVRN_FRAME_OUT_OF_MEMORY);
    alignmentFailures += phone.metaData().status == ZLVRN_ALIGNMENT_FAILED;
  }
  EXPECT_GT(alignmentFailures, 0) << "no allocation failed inside the motion fit";
}

// The handles of the README's claims: one of three cameras, one where only the ultra-wide and the wide camera see a
// whole degree, and three-camera handles that each lack one thing.
enum class Handset {
  kThreeCameras,
  kTwoCameras,
  kNoSizes,
  kNoSizesUltraWideReference,
  kNoReferenceCamera,
  kOneWholeDegree,  // only the ultra-wide camera sees a whole degree
  kBlankCalibration,
  kWideTeleUncalibrated,
  kLongTele,     // wide and tele of ratio 3.2
  kEqualFields,  // wide and tele that see alike
};

double ratioOf(Handset handset) {
  switch (handset) {
    case Handset::kLongTele: return 3.2;
    case Handset::kEqualFields: return 1;
    default: return 2;
  }
}

std::unique_ptr<Phone> openHandset(Handset handset) {
  auto phone = std::make_unique<Phone>(realCameras(480, 360, kWide, ratioOf(handset)));
  InitParam& param = phone->param;
  switch (handset) {
    case Handset::kTwoCameras: param.fovTele = 0.5f; break;
    case Handset::kNoSizesUltraWideReference: param.referenceCamera = kUltraWide; break;
    case Handset::kNoReferenceCamera: param.referenceCamera = kTele + 1; break;
    case Handset::kOneWholeDegree: param.fovWide = param.fovTele = 0.5f; break;
    case Handset::kBlankCalibration:  // of the ultra-wide/tele pair, which no frame uses
      phone->blobs[1] = sim::calibrate(sim::Camera(160, 120, 0), sim::Camera(160, 120, 0.0005));
      break;
    case Handset::kWideTeleUncalibrated: param.caliBlobWTSize = 0; break;
    default: break;
  }
  if (handset == Handset::kNoSizes || handset == Handset::kNoSizesUltraWideReference) {
    EXPECT_EQ(MVN_ZLVRN_Init(&phone->handle, &param), ZLVRN_OK);
  } else {
    phone->open();
  }
  // The handle keeps its own copy; the shots are still measured on the wide camera.
  if (handset == Handset::kNoReferenceCamera) param.referenceCamera = kWide;
  return phone;
}

// A value that no call writes, so that a call which leaves the metadata alone shows.
constexpr int32_t kUntouched = -1;

// Writes it into the handle's own record, through the pointer that the library hands out.
void markOutcomeUntouched(ZoomFusionHandle* handle) {
  void* data = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(MVN_ZLVRN_GetMetaData(handle, &data, &size), ZLVRN_OK);
  static_cast<FusionMetaData*>(data)->outcome = kUntouched;
}

// What `out` holds after the call.
enum class Shows {
  kNothing,     // it is unwritten
  kLeftover,    // whatever a failed fusion left: no picture, and not checked
  kFusion,      // the wider camera's colour with luma of its own
  kCopy,        // the image of `camera`, to the byte
  kOneCamera,   // the colour of `camera` alone, and not a copy: a digital zoom
  kWholeImage,  // the whole image of `camera`, scaled to the size of `out`
};

// Each camera's chroma is a mark of its own, and colour always comes from one camera.
bool hasColourOf(const Image& image, int camera) {
  const PlanarImage view = viewOf(image);
  const Plane<uint8_t> chroma = view.chroma();
  for (int y = 0; y < chroma.height; ++y) {
    for (const uint8_t value : std::span(chroma.row(y), chroma.width)) {
      if (value != Phone::markOf(camera)) return false;
    }
  }
  return true;
}

void markColours(Shot& shot) {
  for (const int camera : {kUltraWide, kWide, kTele}) {
    if (shot.images[camera].plane[0] != nullptr) fillPlane(shot.frames[camera].chroma(), Phone::markOf(camera));
  }
}

// Scaled by the library's own scaler, which the test trusts: what is checked is that nothing of the image is left out.
bool isWholeImageScaled(const Image& out, const sim::Frame& image) {
  const sim::Frame scaled(out.width, out.height, out.format);
  return align::downscaleByHalving(kHeap, image.image(), scaled.image()) == Status::kOk &&
         imagesMatch(viewOf(out), scaled.image());
}

// Switches `camera` off, and makes up for it by a copy of the wide image from the camera that was off.
auto without(int camera) {
  return [camera](Shot& s) {
    const int off = s.images[kUltraWide].plane[0] == nullptr ? kUltraWide : kTele;
    s.deliver(off, s.frames[kWide].clone());
    s.images[camera] = {};
  };
}

auto output(int width, int height, uint32_t format = ZQ_COLOR_FMT_NV21) {
  return [=](Shot& s) { s.setOutput(sim::Frame(width, height, format)); };
}

// The request asks for 0.1 more than the wide camera delivers.
auto lagging(double delivered) {
  return [=](Shot& s) { s.rects[0] = viewAt(delivered + 0.1); };
}

// Its right and bottom lie one short of its left and top, so its zoom is infinite.
void requestNoPixels(Shot& s) { s.rects[0] = {100, 100, 99, 99}; }

template <typename First, typename Second>
auto both(First first, Second second) {
  return [=](Shot& s) {
    first(s);
    second(s);
  };
}

// Every `columnStep`-th pixel of every `rowStep`-th row: an image of another size.
sim::Frame shrunk(const sim::Frame& frame, int columnStep, int rowStep) {
  sim::Frame small(frame.image().width / columnStep, frame.image().height / rowStep);
  for (int y = 0; y < small.image().height; ++y) {
    for (int x = 0; x < small.image().width; ++x) {
      small.luma().row(y)[x] = frame.luma().row(rowStep * y)[columnStep * x];
    }
  }
  return small;
}

enum class Setting {
  kAsUsual,
  kFlatWall,  // the scene is a wall without the near object
  kNoMemory,  // every allocation fails
};

struct Condition {
  const char* what;
  Handset handset;
  int wider;
  double zoom;
  std::function<void(Shot&)> spoil;
  int32_t answer;
  int32_t outcome;
  Shows shows;
  int camera = kWide;  // whose picture `out` shows
  Setting setting = Setting::kAsUsual;
};

// The README's claims, in its order: what the answers 0 and 2 say, then each condition of its list failed alone. For
// each the answer, the outcome, and what `out` holds must be what the README says.
TEST(FrameOutcome, IsWhatTheReadmeSaysOfEachCondition) {
  using enum Handset;
  using enum Shows;
  using enum Setting;
  const auto asShot = [](Shot&) {};
  const Condition conditions[] = {
      // 0: one camera's picture that ran out of memory leaves the fallback's copy.
      {"a digital zoom that runs out of memory", kThreeCameras, kWide, 1.2, lagging(1.2), 0, ZLVRN_FRAME_OUT_OF_MEMORY,
       kCopy, kWide, kNoMemory},
      // 2: arguments that do not describe a frame, then the fallback without an in[1] that fits.
      {"too few images: the wide image alone", kThreeCameras, kWide, 1.6, [](Shot& s) { s.images[kTele] = {}; }, 2,
       kUntouched, kNothing},
      {"one camera rectangle", kThreeCameras, kWide, 1.6, [](Shot& s) { s.rects[1 + kTele] = {}; }, 2, kUntouched,
       kNothing},
      {"a request that is all zero", kThreeCameras, kWide, 1.6, [](Shot& s) { s.rects[0] = {}; }, 2, kUntouched,
       kNothing},
      {"a malformed image: rows shorter than its width", kThreeCameras, kWide, 1.6,
       [](Shot& s) { s.images[kTele].pitch[0] = s.images[kTele].width - 1; }, 2, kUntouched, kNothing},
      {"a malformed output: no chroma plane", kThreeCameras, kWide, 1.6, [](Shot& s) { s.out.plane[1] = nullptr; }, 2,
       kUntouched, kNothing},
      {"a referenceCamera outside 0 to 2", kNoReferenceCamera, kWide, 1.6, asShot, 2, kUntouched, kNothing},
      {"the fallback without an in[1] that fits: a half-size output out of memory", kThreeCameras, kWide, 1.6,
       output(240, 180), 2, ZLVRN_FRAME_OUT_OF_MEMORY, kNothing, kWide, kNoMemory},
      {"the same: a failed fusion of ultra-wide and wide, with a smaller wide image", kThreeCameras, kUltraWide, 1.6,
       [](Shot& s) {
         s.deliver(kWide, shrunk(s.frames[kWide], 2, 2));
         s.param.cropRect[kUltraWide] = {};
       },
       2, ZLVRN_FRAME_RECTIFICATION_FAILED, kLeftover},

      // MVN_ZLVRN_SetImageSize has given the sizes.
      {"no image sizes yet", kNoSizes, kWide, 1.6, asShot, 3, kUntouched, kNothing},
      {"no image sizes yet, ultra-wide reference: ultra-wide and wide", kNoSizesUltraWideReference, kUltraWide, 1.6,
       asShot, 0, ZLVRN_FRAME_ONE_CAMERA, kCopy, kUltraWide},
      {"no image sizes yet, ultra-wide reference: wide and tele", kNoSizesUltraWideReference, kWide, 1.6, asShot, 0,
       ZLVRN_FRAME_ONE_CAMERA, kCopy},
      // Every calibration given has focal lengths.
      {"a calibration without focal lengths", kBlankCalibration, kWide, 1.6, asShot, 3, ZLVRN_FRAME_ONE_CAMERA, kCopy},
      {"the same, with an output of another size", kBlankCalibration, kWide, 1.6, output(240, 180), 3,
       ZLVRN_FRAME_ONE_CAMERA, kNothing},
      // At least two cameras see a whole degree.
      {"only one camera sees a whole degree", kOneWholeDegree, kUltraWide, 1.6, asShot, 0, ZLVRN_FRAME_ONE_CAMERA,
       kCopy},
      // The right images are passed.
      {"wide and tele", kThreeCameras, kWide, 1.6, asShot, 0, ZLVRN_FRAME_FUSED, kFusion},
      {"ultra-wide, wide and tele", kThreeCameras, kWide, 1.6,
       [](Shot& s) { s.deliver(kUltraWide, s.frames[kWide].clone()); }, 0, ZLVRN_FRAME_FUSED, kFusion},
      {"ultra-wide and wide, without tele", kThreeCameras, kUltraWide, 1.6, asShot, 0, ZLVRN_FRAME_FUSED, kFusion},
      {"no wide image", kThreeCameras, kWide, 1.6, without(kWide), 2, ZLVRN_FRAME_ONE_CAMERA, kNothing},
      {"two cameras: ultra-wide and wide", kTwoCameras, kUltraWide, 1.6, asShot, 0, ZLVRN_FRAME_FUSED, kFusion},
      {"two cameras: no ultra-wide image", kTwoCameras, kUltraWide, 1.6, without(kUltraWide), 0, ZLVRN_FRAME_ONE_CAMERA,
       kCopy, kWide},
      {"two cameras: no wide image", kTwoCameras, kUltraWide, 1.6, without(kWide), 0, ZLVRN_FRAME_ONE_CAMERA, kCopy,
       kUltraWide},
      // The zoom is in the band.
      {"a zoom from 0.4 r, where r is 3 or more", kLongTele, kWide, 1.8, asShot, 0, ZLVRN_FRAME_FUSED, kFusion},
      {"a zoom in the lower band", kThreeCameras, kUltraWide, 0.8, asShot, 0, ZLVRN_FRAME_FUSED, kFusion},
      {"a zoom below the band", kThreeCameras, kWide, 1.2, lagging(1.2), 0, ZLVRN_FRAME_ONE_CAMERA, kOneCamera},
      {"a zoom above the band", kThreeCameras, kWide, 2.4, asShot, 0, ZLVRN_FRAME_ONE_CAMERA, kOneCamera, kTele},
      {"a zoom that is not finite: a request with neither columns nor rows", kThreeCameras, kWide, 1.6, requestNoPixels,
       0, ZLVRN_FRAME_ONE_CAMERA, kCopy},
      {"a pair of ratio 1", kEqualFields, kWide, 0.8, asShot, 0, ZLVRN_FRAME_ALIGNMENT_FAILED, kCopy},
      // The output has the wider image's size and format.
      {"an output of half the size", kThreeCameras, kWide, 1.6, both(lagging(1.6), output(240, 180)), 0,
       ZLVRN_FRAME_ONE_CAMERA, kWholeImage},
      {"an output of double the size", kThreeCameras, kWide, 1.6, both(lagging(1.6), output(960, 720)), 0,
       ZLVRN_FRAME_ONE_CAMERA, kWholeImage},
      {"an output of the same width and half the height", kThreeCameras, kWide, 1.6, output(480, 180), 2,
       ZLVRN_FRAME_ONE_CAMERA, kNothing},
      {"the same, where the wide image must be enlarged", kThreeCameras, kWide, 1.2,
       both(lagging(1.2), output(480, 180)), 0, ZLVRN_FRAME_ONE_CAMERA, kOneCamera},
      {"the same, for the ultra-wide image, where only the wide image fits", kThreeCameras, kUltraWide, 1.6,
       both([](Shot& s) { s.deliver(kWide, shrunk(s.frames[kWide], 1, 2)); }, output(480, 180)), 0,
       ZLVRN_FRAME_ONE_CAMERA, kCopy},
      {"an NV12 output for NV21 images", kThreeCameras, kWide, 1.6, output(480, 360, ZQ_COLOR_FMT_NV12), 2,
       ZLVRN_FRAME_ONE_CAMERA, kNothing},
      // The pair has its calibration.
      {"wide and tele without their calibration", kWideTeleUncalibrated, kWide, 1.6, asShot, 0, ZLVRN_FRAME_ONE_CAMERA,
       kCopy},
      {"the same, out of memory", kWideTeleUncalibrated, kWide, 1.6, asShot, 0, ZLVRN_FRAME_ONE_CAMERA, kCopy, kWide,
       kNoMemory},
      // The wider camera already delivers the zoom.
      {"a wide camera that lags the zoom", kThreeCameras, kWide, 1.6, [](Shot& s) { s.rects[0] = viewAt(1.63); }, 0,
       ZLVRN_FRAME_RECTIFICATION_FAILED, kCopy},
      // FrameParam.cropRect of the wider camera is filled.
      {"no window for the wide camera", kThreeCameras, kWide, 1.6, [](Shot& s) { s.param.cropRect[kWide] = {}; }, 0,
       ZLVRN_FRAME_RECTIFICATION_FAILED, kCopy},
      // The pictures can be matched.
      {"a brightness offset of 80 levels in a scene with depth", kThreeCameras, kWide, 1.6, offsetBy(38, 37), 0,
       ZLVRN_FRAME_MASK_FAILED, kCopy},
      {"one of 79 levels", kThreeCameras, kWide, 1.6, offsetBy(37, 37), 0, ZLVRN_FRAME_FUSED, kFusion},
      {"one of 80 levels on a flat wall", kThreeCameras, kWide, 1.6, offsetBy(38, 37), 0, ZLVRN_FRAME_FUSED, kFusion,
       kWide, kFlatWall},
  };

  std::map<Handset, std::unique_ptr<Phone>> handsets;
  for (const Condition& condition : conditions) {
    SCOPED_TRACE(condition.what);
    std::unique_ptr<Phone>& phone = handsets[condition.handset];
    if (!phone) phone = openHandset(condition.handset);
    const sim::Camera view = phone->cameras[kWide].zoomed(1.6);
    Shot shot = phone->capture(condition.setting == kFlatWall ? flatWall(view) : sceneWithDepth(view), condition.wider,
                               condition.zoom);
    condition.spoil(shot);
    markColours(shot);
    const sim::Frame before = shot.outFrame.clone();
    markOutcomeUntouched(phone->handle);

    {
      std::optional<AllocationFault> noMemory;
      if (condition.setting == kNoMemory) noMemory.emplace(kEveryCall);
      EXPECT_EQ(shot.process(phone->handle), condition.answer);
      EXPECT_TRUE(!noMemory || noMemory->struck());
    }
    EXPECT_EQ(phone->metaData().outcome, condition.outcome);
    const bool unwritten = imagesMatch(shot.outFrame.image(), before.image());
    const bool copy = imagesMatch(viewOf(shot.out), shot.frames[condition.camera].image());
    switch (condition.shows) {
      case kNothing: EXPECT_TRUE(unwritten); break;
      case kLeftover: break;
      case kFusion:
        EXPECT_TRUE(hasColourOf(shot.out, condition.wider));
        EXPECT_FALSE(imagesMatch(viewOf(shot.out), shot.frames[condition.wider].image()));
        break;
      case kCopy: EXPECT_TRUE(copy); break;
      case kOneCamera:
        EXPECT_TRUE(hasColourOf(shot.out, condition.camera));
        EXPECT_FALSE(copy);
        break;
      case kWholeImage: EXPECT_TRUE(isWholeImageScaled(shot.out, shot.frames[condition.camera])); break;
    }
  }
}

}  // namespace
}  // namespace zelvorin::test
