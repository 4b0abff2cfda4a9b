#include "tools/eval/face_masks.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "facemask/batch/process_batch.h"
#include "fusion/masks/mask.h"
#include "fusion/stages/face_mask_stage.h"
#include "runtime/numeric.h"
#include "sim/files/picture_file.h"

namespace zelvorin::eval {
namespace {

using face_data::LabelledFace;
using face_data::Landmark;

// The strict figure takes for a corner a square of this share of the picture's side, in place of one pixel.
constexpr int kCornersPerSide = 20;
// A picture is a tight crop when its margin around the face's box is less than this share of the box's width.
constexpr double kTightMargin = 0.25;

// The batch path sees each face 72 pixels wide, as the list's pictures hold it, in a frame of its working width. The
// face slides right, then stands still.
constexpr size_t kBatchFaces = 100;
constexpr int kBatchWidth = 360;
constexpr int kBatchHeight = 240;
constexpr int kSlidePixels = 3;  // a frame
constexpr int kMovingFrames = 10;
constexpr int kRestingFrames = 5;

constexpr int kTileSide = 128;
constexpr int kSheetColumns = 14;
constexpr int kSheetTiles = kSheetColumns * 10;

sim::Picture maskOf(const sim::Picture& picture, const InclusiveRect& box) {
  const sim::Frame frame = sim::toFrame(picture);
  fusion::FaceBlock faces = {.rects = {box}, .count = 1, .codes = {1}};
  sim::Picture mask(picture.width, picture.height, 1);
  fusion::computeFaceRegionMask(kHeap, faces, frame.image(), frame.image().bounds(), grayImageOver(mask.view()));
  return mask;
}

// `shift` moves the face's landmarks to where the face lies in the mask.
bool holdsNoseAndCheeks(fusion::ConstMask mask, const LabelledFace& face, Landmark shift = {},
                        uint8_t least = fusion::kMaskSet) {
  const auto holds = [&](Landmark point) {
    const int x = clampIndex(roundTo(point.x + shift.x), mask.width);
    return mask.at(x, clampIndex(roundTo(point.y + shift.y), mask.height)) >= least;
  };
  return holds(face.nose) && holds(face.cheekBelow(face.leftEye)) && holds(face.cheekBelow(face.rightEye));
}

bool reachesACorner(fusion::ConstMask mask, int side) {
  int pixels = 0;
  for (const int top : {0, mask.height - side}) {
    for (const int left : {0, mask.width - side}) {
      pixels += fusion::countPixels(mask.crop({left, top, left + side, top + side}), [](uint8_t p) { return p != 0; });
    }
  }
  return pixels > 0;
}

// The box as the detector's refined boxes frame the face, cut to the picture.
InclusiveRect windowBoxOf(const LabelledFace& face, const sim::Picture& picture) {
  return toInclusive(clipInclusive(face_data::windowOf(face).box(), {0, 0, picture.width, picture.height}));
}

// How many masks of a group of faces hold the nose and the cheeks, and how many of those keep out of the corners.
class MaskTally {
 public:
  // Says whether the mask covers the face.
  bool add(const sim::Picture& mask, const LabelledFace& face) {
    ++faces_;
    if (!holdsNoseAndCheeks(mask.view(), face)) return false;
    const int wideCorner = divideRoundingUp(std::min(mask.width, mask.height), kCornersPerSide);
    const bool covered = !reachesACorner(mask.view(), 1);
    ++held_;
    covered_ += covered;
    strictlyCovered_ += !reachesACorner(mask.view(), wideCorner);
    return covered;
  }

  int faces() const { return faces_; }

  void print(Report& report, const std::string& group) const {
    if (faces_ == 0) return;
    const double percentPerFace = 100.0 / faces_;
    report.add("faces", "mask.held" + group, held_ * percentPerFace);
    report.add("faces", "mask.covered" + group, covered_ * percentPerFace);
    report.add("faces", "mask.covered.strict" + group, strictlyCovered_ * percentPerFace);
  }

 private:
  int faces_ = 0;
  int held_ = 0;
  int covered_ = 0;
  int strictlyCovered_ = 0;
};

// Veils what the mask leaves out: in blue, or in red when the face counts as missed.
sim::Picture veiled(sim::Picture picture, const sim::Picture& mask, bool covered) {
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const double opacity = 0.6 * (255 - *mask.pixel(x, y)) / 255;
      for (int channel = 0; channel < picture.channels; ++channel) {
        uint8_t& value = picture.pixel(x, y)[channel];
        value = roundTo<uint8_t>(std::lerp(value, channel == (covered ? 2 : 0) ? 255 : 0, opacity));
      }
    }
  }
  return picture;
}

// Runs the batch path over a face that slides and stops, and says whether its mask holds the nose and cheeks with more
// than half its weight on the first frame, on the last in motion and on the last at rest.
std::array<bool, 3> followedByBatch(const sim::Picture& picture, const LabelledFace& face) {
  facemask::FaceMaskEngine* created = nullptr;
  if (failed(facemask::FaceMaskEngine_Create(kHeap, &created))) throw std::runtime_error("cannot create a mask engine");
  const facemask::OwnedFaceMaskEngine engine(created);
  sim::Picture mask(kBatchWidth, kBatchHeight, 1);
  facemask::MaskBuffer buffer = {mask.bytes.data(), mask.width, mask.width, mask.height};
  std::array<bool, 3> held = {};
  for (int frame = 0; frame <= kMovingFrames + kRestingFrames; ++frame) {
    const int left = kBatchWidth / 3 - face.box.left + kSlidePixels * std::min(frame, kMovingFrames);
    const int top = (kBatchHeight - face.box.height()) / 2 - face.box.top;
    sim::Picture canvas(kBatchWidth, kBatchHeight, 3, 128);
    sim::paste(picture, canvas, left, top);
    const sim::Frame shown = sim::toFrame(canvas);
    const PlanarImage& image = shown.image();
    const facemask::FaceMaskImage record = {facemask::MaskFormat::kNv21,
                                            image.width,
                                            image.height,
                                            {image.plane[0], image.plane[1]},
                                            {image.pitch[0], image.pitch[1]}};
    ImageRect rect = {face.box.left + left, face.box.top + top, face.box.right + 1 + left, face.box.bottom + 1 + top};
    facemask::LandmarkList noLandmarks;
    const facemask::MaskFaceList faces = {&rect, nullptr, &noLandmarks, 1};
    const bool holds = !failed(facemask::FaceMaskEngine_ProcessBatch(engine.get(), &record, &faces, &buffer)) &&
                       holdsNoseAndCheeks(mask.view(), face, {1.0 * left, 1.0 * top}, facemask::kUndecided + 1);
    if (frame == 0) held[0] = holds;
    if (frame == kMovingFrames) held[1] = holds;
    if (frame == kMovingFrames + kRestingFrames) held[2] = holds;
  }
  return held;
}

void evaluateBatchMasks(std::span<const LabelledFace> faces, Report& report) {
  const size_t count = std::min(faces.size(), kBatchFaces);
  std::array<int, 3> held = {};
  for (size_t i = 0; i < count; ++i) {
    const std::array<bool, 3> followed = followedByBatch(sim::readPicture(faces[i].file), faces[i]);
    for (size_t moment = 0; moment < held.size(); ++moment) held[moment] += followed[moment];
  }
  const double percentPerFace = 100.0 / static_cast<double>(count);
  report.add("faces", "batch.held.first", held[0] * percentPerFace);
  report.add("faces", "batch.held.moving", held[1] * percentPerFace);
  report.add("faces", "batch.held.resting", held[2] * percentPerFace);
}

}  // namespace

void evaluateFaceMasks(std::span<const LabelledFace> faces, const std::filesystem::path& pictures, Report& report) {
  if (faces.empty()) return;
  sim::Picture sheet(kSheetColumns * kTileSide, kSheetTiles / kSheetColumns * kTileSide);
  const size_t facesPerTile = divideRoundingUp<size_t>(faces.size(), kSheetTiles);
  MaskTally all, tight, roomy, fromWindow;
  for (size_t i = 0; i < faces.size(); ++i) {
    const sim::Picture picture = sim::evenSided(sim::readPicture(faces[i].file));
    const sim::Picture mask = maskOf(picture, faces[i].box);
    const bool covered = all.add(mask, faces[i]);
    const bool isTight =
        face_data::marginOf(faces[i], picture.width, picture.height) < kTightMargin * faces[i].box.width();
    (isTight ? tight : roomy).add(mask, faces[i]);
    fromWindow.add(maskOf(picture, windowBoxOf(faces[i], picture)), faces[i]);
    if (pictures.empty() || i % facesPerTile != 0) continue;
    const int tile = static_cast<int>(i / facesPerTile);
    sim::paste(sim::resized(veiled(picture, mask, covered), kTileSide, kTileSide), sheet,
               tile % kSheetColumns * kTileSide, tile / kSheetColumns * kTileSide);
  }
  all.print(report, "");
  report.add("faces", "mask.tight", 100.0 * tight.faces() / all.faces());
  tight.print(report, ".tight");
  roomy.print(report, ".roomy");
  fromWindow.print(report, ".window");
  if (!pictures.empty()) sim::writePng(pictures / "masks.png", sheet);
  evaluateBatchMasks(faces, report);
}

}  // namespace zelvorin::eval
