// What the metadata says of each frame on one handle, checked against the pixels of the output.
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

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

// The near object takes a frame along the full mask path, which refuses a brightness offset above 79 levels.
sim::Scene sceneWithDepth(const sim::Camera& view) {
  const double side = view.width / view.focal;
  return {{sim::shapeSurface(1, view.focal, side), kFarDepth},
          {sim::shapeSurface(2, view.focal, side), kNearDepth,
           sim::Ellipse{-0.1 * side, 0.05 * side, 0.1 * side, 0.1 * side}}};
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
  const auto offsetBy86 = [](Shot& s) {
    brighten(s.frames[kWide].luma(), -43);
    brighten(s.frames[kTele].luma(), 43);
  };

  const Frame frames[] = {
      {"no thread for the mesh warp", 1.6, asShot, ZLVRN_FRAME_WARP_FAILED, 0, kWide, nullptr, true},
      {"fused", 1.6, asShot, ZLVRN_FRAME_FUSED, 0},
      {"a zoom below the band", 1.2, asShot, ZLVRN_FRAME_ONE_CAMERA, 0},
      {"a wider camera that lags the zoom", 1.6, [](Shot& s) { s.rects[0] = viewAt(1.63); },
       ZLVRN_FRAME_RECTIFICATION_FAILED, ZLVRN_RECTIFICATION_FAILED},
      {"a brightness offset of 86 levels", 1.6, offsetBy86, ZLVRN_FRAME_MASK_FAILED, ZLVRN_RECTIFICATION_FAILED},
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

}  // namespace
}  // namespace zelvorin::test
