// A small camera service. It sweeps the zoom of a simulated phone through the library, in the documented calling
// order, and writes one frame beside what the wide camera alone would have shown.

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "include/zelvorin_fuse.h"
#include "sim/files/picture_file.h"
#include "sim/phone/phone.h"
#include "sim/rig/quality.h"

namespace {

namespace sim = zelvorin::sim;

// As the user sees them: 1 is the wide camera's whole view, 0.5 the ultra-wide's and 2 the tele's.
constexpr double kZooms[] = {0.5, 0.75, 0.9, 1.2, 1.5, 1.7, 1.9, 2.5};
constexpr double kPicturedZoom = 1.7;

void require(int32_t status, const char* call) {
  if (status != ZLVRN_OK) throw std::runtime_error(std::string(call) + " answered " + std::to_string(status));
}

struct Result {
  sim::Frame wider;
  sim::Frame output;
  FusionMetaData metaData;
  double milliseconds;
};

// What the metadata's outcome says of a frame.
std::string describeOutcome(const FusionMetaData& frame) {
  switch (frame.outcome) {
    case ZLVRN_FRAME_FUSED: return "fused, " + std::to_string(frame.maskCoverage % 1000) + " %";
    case ZLVRN_FRAME_ONE_CAMERA: return "one camera";
    case ZLVRN_FRAME_WARP_FAILED: return "warp failed";
    case ZLVRN_FRAME_ALIGNMENT_FAILED: return "alignment failed";
    case ZLVRN_FRAME_OUT_OF_MEMORY: return "out of memory";
    case ZLVRN_FRAME_RECTIFICATION_FAILED: return "rectification failed";
    case ZLVRN_FRAME_MASK_FAILED: return "masks failed";
    case ZLVRN_FRAME_BLEND_FAILED: return "blend failed";
    default: return "outcome " + std::to_string(frame.outcome);
  }
}

class CameraService {
 public:
  CameraService(const sim::Phone& phone, sim::Scene scene) : phone_(phone), scene_(std::move(scene)) {
    const sim::FactoryData factory(phone);
    InitParam param = factory.initParam();
    param.referenceCamera = ZLVRN_CAMERA_ULTRA_WIDE;
    ZoomFusionHandle* handle = nullptr;
    require(MVN_ZLVRN_Init(&handle, &param), "Init");
    handle_.reset(handle);
    require(MVN_ZLVRN_SetImageSize(handle, factory.sizes.data(), ZLVRN_ZOOM_MODE_PER_CAMERA), "SetImageSize");

    // These sensors crop in steps of 0.01, fine enough for the wider camera to keep up with any request.
    const float steps[] = {0.01f, 0.01f, 0.01f};
    const float maxZooms[] = {4, 4, 4};
    ZoomList* lists = nullptr;
    require(MVN_ZLVRN_SetZoomListByPrecision(handle, steps, maxZooms, &lists), "SetZoomListByPrecision");
    require(MVN_ZLVRN_SetZoomList(handle, lists), "SetZoomList");
  }

  Result takeFrame(double zoom) {
    // Two cameras run at a time, the wide one and its neighbour on the zoom's side.
    const int wider = zoom < 1 ? ZLVRN_CAMERA_ULTRA_WIDE : ZLVRN_CAMERA_WIDE;
    const int running[] = {wider, wider + 1};

    // Ask which crop each sensor should take for the view, and which window of its image that is.
    ImageRect rects[4] = {sim::viewOfZoom(phone_.cameras[0], zoom * phone_.ratio(sim::Pair::kUltraWideAndWide))};
    ImageRect* crops[3];
    require(MVN_ZLVRN_GetZoomVal(handle_.get(), rects[0], crops), "GetZoomVal");
    for (const int camera : running) rects[1 + camera] = *crops[camera];
    ImageRect* windows[3];
    float* windowZooms[3];
    require(MVN_ZLVRN_GetInputCropROI(handle_.get(), rects, nullptr, wider, 0, 0, windows, windowZooms),
            "GetInputCropROI");

    sim::Frame frames[3];
    PlanarImage images[3];
    PlanarImage* in[3] = {};
    FrameParam param = {};
    param.orientation = 1;
    for (const int camera : running) {
      frames[camera] = expose(camera, rects[1 + camera]);
      images[camera] = sim::recordOf(frames[camera]);
      in[camera] = &images[camera];
      param.cropRect[camera] = *windows[camera];
    }

    sim::Frame output(images[wider].width, images[wider].height);
    PlanarImage out = sim::recordOf(output);
    const auto start = std::chrono::steady_clock::now();
    require(MVN_ZLVRN_Process(handle_.get(), in, rects, &param, &out), "Process");
    const std::chrono::duration<double, std::milli> time = std::chrono::steady_clock::now() - start;

    // With `out` of the wider image's size and format, and cameras of one size, the answer is 0 whether or not the
    // frame was fused: the metadata's outcome tells.
    return {std::move(frames[wider]), std::move(output), readMetaData(), time.count()};
  }

 private:
  struct Uninit {
    void operator()(ZoomFusionHandle* handle) const { MVN_ZLVRN_Uninit(&handle); }
  };

  // A sensor that crops has to enlarge what is left, and its softness with it.
  sim::Frame expose(int camera, const ImageRect& crop) const {
    const sim::Camera& sensor = phone_.cameras[camera];
    const double zoom = sensor.width / (crop.right - crop.left + 1.0);
    sim::Camera cropped = sensor.zoomed(zoom);
    cropped.blurSigma *= zoom * zoom;
    return sim::capture(scene_, cropped, 1 + camera);
  }

  FusionMetaData readMetaData() const {
    void* data = nullptr;
    uint32_t size = 0;
    require(MVN_ZLVRN_GetMetaData(handle_.get(), &data, &size), "GetMetaData");
    return *static_cast<const FusionMetaData*>(data);
  }

  sim::Phone phone_;
  sim::Scene scene_;
  std::unique_ptr<ZoomFusionHandle, Uninit> handle_;
};

sim::Phone makePhone() {
  sim::Phone phone(1280, 960);
  for (sim::Camera& camera : phone.cameras) {
    camera.blurSigma = 0.5;
    camera.noiseSigma = 1;
  }
  phone.cameras[ZLVRN_CAMERA_TELE].rotation = {0.002, -0.003, 0.004};
  phone.cameras[ZLVRN_CAMERA_TELE].gain = 1.05;
  return phone;
}

sim::Scene makeScene(const sim::Phone& phone, const std::string& photograph) {
  const sim::Camera& ultraWide = phone.cameras[ZLVRN_CAMERA_ULTRA_WIDE];
  const double across = ultraWide.width / ultraWide.focal;
  constexpr double kDepthMillimetres = 3000;
  if (photograph.empty()) {
    return {{sim::shapeSurface(1, phone.cameras[ZLVRN_CAMERA_TELE].focal, across / 2), kDepthMillimetres}};
  }
  return {{sim::photoSurface(sim::readPicture(photograph), across / 2), kDepthMillimetres}};
}

// The centres of the two frames, pixel for pixel.
sim::Picture sideBySide(const Result& result) {
  constexpr int kGap = 8;
  const zelvorin::ImageRect centre = sim::centreOf(result.output.image().bounds(), 0.35);
  sim::Picture sheet(2 * centre.width() + kGap, centre.height(), 3, 255);
  const auto place = [&](const sim::Frame& frame, int left, const std::string& label) {
    sim::paste(sim::cropped(sim::toPicture(frame.image()), centre), sheet, left, 0);
    sim::drawLabel(sheet, left, 0, label);
  };
  place(result.wider, 0, "Digital zoom");
  const bool fused = result.metaData.outcome == ZLVRN_FRAME_FUSED;
  place(result.output, centre.width() + kGap, fused ? "Fused" : "Not fused: " + describeOutcome(result.metaData));
  return sheet;
}

int sweep(const std::string& photograph, const std::string& picturePath) {
  const sim::Phone phone = makePhone();
  CameraService service(phone, makeScene(phone, photograph));
  std::printf("%s\nzoom  pair             result                time\n", MVN_ZLVRN_GetVersion()->version);

  int fusedFrames = 0;
  for (const double zoom : kZooms) {
    const Result result = service.takeFrame(zoom);
    std::printf("%4.2f  %-15s  %-20s  %5.1f ms\n", zoom,
                result.metaData.pairIndex == 0 ? "ultra-wide/wide" : "wide/tele",
                describeOutcome(result.metaData).c_str(), result.milliseconds);
    if (result.metaData.outcome == ZLVRN_FRAME_FUSED) ++fusedFrames;
    if (zoom == kPicturedZoom) sim::writePng(picturePath, sideBySide(result));
  }
  std::printf("Wrote the frame at zoom %.1f to %s\n", kPicturedZoom, picturePath.c_str());
  if (fusedFrames == 0) throw std::runtime_error("no frame was fused");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("Sweeps the zoom of a simulated three-camera phone through the library.");
  std::string photograph;
  std::string picturePath = "demo.png";
  app.add_option("PHOTOGRAPH", photograph, "A PNG or JPEG file to use as the scene")->check(CLI::ExistingFile);
  app.add_option("--output", picturePath, "The picture to write")->capture_default_str();
  CLI11_PARSE(app, argc, argv);
  try {
    return sweep(photograph, picturePath);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zelvorin_demo: %s\n", error.what());
    return 1;
  }
}
