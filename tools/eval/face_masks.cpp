#include "tools/eval/face_masks.h"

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

bool holdsNoseAndCheeks(fusion::ConstMask mask, const LabelledFace& face) {
  const auto holds = [&](Landmark point) {
    return mask.at(clampIndex(roundTo(point.x), mask.width), clampIndex(roundTo(point.y), mask.height)) ==
           fusion::kMaskSet;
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

}  // namespace

void evaluateFaceMasks(std::span<const LabelledFace> faces, const std::filesystem::path& pictures, Report& report) {
  if (faces.empty()) return;
  sim::Picture sheet(kSheetColumns * kTileSide, kSheetTiles / kSheetColumns * kTileSide);
  const size_t facesPerTile = divideRoundingUp<size_t>(faces.size(), kSheetTiles);
  int heldFaces = 0;
  int coveredFaces = 0;
  int strictlyCoveredFaces = 0;
  for (size_t i = 0; i < faces.size(); ++i) {
    const sim::Picture whole = sim::readPicture(faces[i].file);
    const sim::Picture picture = sim::cropped(whole, {0, 0, whole.width & ~1, whole.height & ~1});
    const sim::Picture mask = maskOf(picture, faces[i].box);
    const bool held = holdsNoseAndCheeks(mask.view(), faces[i]);
    const bool covered = held && !reachesACorner(mask.view(), 1);
    const int wideCorner = divideRoundingUp(std::min(mask.width, mask.height), kCornersPerSide);
    heldFaces += held;
    coveredFaces += covered;
    strictlyCoveredFaces += held && !reachesACorner(mask.view(), wideCorner);
    if (pictures.empty() || i % facesPerTile != 0) continue;
    const int tile = static_cast<int>(i / facesPerTile);
    sim::paste(sim::resized(veiled(picture, mask, covered), kTileSide, kTileSide), sheet,
               tile % kSheetColumns * kTileSide, tile / kSheetColumns * kTileSide);
  }
  const double percentPerFace = 100.0 / static_cast<double>(faces.size());
  report.add("faces", "mask.held", heldFaces * percentPerFace);
  report.add("faces", "mask.covered", coveredFaces * percentPerFace);
  report.add("faces", "mask.covered.strict", strictlyCoveredFaces * percentPerFace);
  if (!pictures.empty()) sim::writePng(pictures / "masks.png", sheet);
}

}  // namespace zelvorin::eval
