/*
 * Renders the input of a benchmark case once and proves that each processed frame took the
 * intended path. The constructor draws a scene, photographs it with a simulated phone and, for the
 * case with faces, checks that the detector and the mask respond to them. After that, process()
 * can run repeatedly on the same shot and output, and checkLastFrame() judges what the latest call
 * left there. Every failed check throws.
 */
#include "bench/workload.h"

#include <stdexcept>

#include "fusion/stages/face_mask_stage.h"
#include "sim/rig/drawn_face.h"
#include "sim/rig/quality.h"

namespace zelvorin::bench {
namespace {

constexpr sim::Pair kPair = sim::Pair::kWideAndTele;
constexpr double kFusedZoom = 1.6;
constexpr double kSingleCameraZoom = 1.25;
constexpr int kLeastCoveragePercent = 60;

constexpr int kFaceCount = 4;
constexpr uint32_t kUprightOrientation = 4;
constexpr int32_t kUprightFaceCode = 1;

void require(bool condition, const char* complaint) {
  if (!condition) throw std::runtime_error(complaint);
}

sim::Phone makePhone(int width, int height) {
  sim::Phone phone(width, height);
  phone.wider(kPair).blurSigma = 1.5;
  phone.wider(kPair).k1 = -0.03;
  phone.narrower(kPair).rotation = {0.002, -0.003, 0.002};
  phone.wider(kPair).noiseSigma = phone.narrower(kPair).noiseSigma = 1;
  return phone;
}

// A sixth of the view high, in a zigzag across the part that both cameras see.
std::vector<sim::DrawnFace> groupIn(const sim::Camera& view) {
  // In a view of 4000 x 3000 the centres are (800, 1200), (1600, 1800), (2400, 1200) and (3200,
  // 1800), and each face is 500 high.
  std::vector<sim::DrawnFace> faces;
  for (int i = 0; i < kFaceCount; ++i) {
    faces.push_back({view.width * (i + 1) / (kFaceCount + 1), view.height * (2 + i % 2) / 5, view.height / 6});
  }
  return faces;
}

// Faces that the detector or the segmentation gives up on would cost too little.
void checkFaces(const std::vector<sim::DrawnFace>& faces, const PlanarImage& image) {
  fusion::FaceBlock block;
  for (const sim::DrawnFace& face : faces) {
    block.rects[block.count] = face.box();
    block.codes[block.count++] = kUprightFaceCode;
  }
  OwnedImage mask;
  require(!failed(mask.create(image.width, image.height, ZQ_COLOR_FMT_GRAY, kHeap)), "no memory for a face mask");
  // The block goes in with the drawn boxes and is compared with them afterwards, index by index.
  fusion::computeFaceRegionMask(kHeap, block, image, image.bounds(), *mask);
  for (size_t i = 0; i < faces.size(); ++i) {
    // The detector overwrites as many rectangles as it confirms.
    require(block.rects[i] != faces[i].box(), "the detector does not confirm every face");
    require(mask->luma().at(faces[i].x, faces[i].y) != 0, "the mask does not cover every face");
  }
}

sim::Shot shootGroup(const sim::Phone& phone, sim::Scene scene) {
  // The same zoom as the shot's, so the faces' coordinates are pixels of the wider image and can
  // serve as its face rectangles too.
  const sim::Camera view = phone.wider(kPair).zoomed(kFusedZoom);
  const std::vector<sim::DrawnFace> faces = groupIn(view);
  // Read before the loop, whose push_back changes what back() refers to.
  const double depth = scene.back().depth;
  for (const sim::DrawnFace& face : faces) scene.push_back(sim::faceLayer(face, view, depth));

  sim::Shot shot(phone, kPair, kFusedZoom, scene);
  shot.param.orientation = kUprightOrientation;
  for (const sim::DrawnFace& face : faces) {
    const InclusiveRect box = face.box();
    shot.faces.push_back({box.left, box.top, box.right, box.bottom});
  }
  // Runs on the rendered image, so an unsuitable group of faces stops the case before anything is
  // timed.
  checkFaces(faces, shot.wider().image());
  return shot;
}

sim::Shot shoot(Work work, const sim::Phone& phone) {
  sim::Scene scene = sim::wallScene(phone, kPair);
  sim::addNearObject(scene, phone, kPair);
  if (work == Work::kFusion) return {phone, kPair, kFusedZoom, scene};
  if (work == Work::kFusionWithFaces) return shootGroup(phone, scene);

  // The cameras deliver their whole view, which leaves the zoom to the library.
  sim::Shot shot(phone, kPair, 1, scene);
  // Only the requested view comes from this second shot at zoom 1.25; the images remain those
  // taken at zoom 1.
  shot.rects[0] = sim::Shot(phone, kPair, kSingleCameraZoom).rects[0];
  return shot;
}

}  // namespace

// Each member is built from the ones before it, so their order of declaration in the class must
// stay as it is.
Workload::Workload(Work work, int width, int height)
    : work_(work), phone_(makePhone(width, height)), shot_(shoot(work, phone_)), out_(sim::outputFor(shot_)) {}

void Workload::process(sim::CameraSession& session) const {
  require(session.process(shot_, out_) == ZLVRN_OK, "the library refused the frame");
}

// Call it before the next process(), which writes to the same output.
void Workload::checkLastFrame(const sim::CameraSession& session) const {
  const ImageRect centre = sim::centreOf(out_.image().bounds(), 0.1);
  // An error of exactly 0 means that the centre equals the wide image in every pixel.
  require(sim::meanSquaredError(out_.luma().crop(centre), shot_.wider().luma().crop(centre)) > 0,
          "the output is a copy of the wide image");
  if (work_ == Work::kSingleCameraZoom) {
    // The status is the same on either path, so the metadata has to show which one the frame took.
    require(session.metaData().outcome == ZLVRN_FRAME_ONE_CAMERA, "the frame went to the fusion");
  } else {
    require(session.coveragePercent() >= kLeastCoveragePercent, "the frame was not fused");
  }
}

}  // namespace zelvorin::bench
