/*
 * Turns the face rectangles of a frame into a mask of the face regions. The detector first
 * replaces rectangles in the block, and buildFaceMask then reads them, so the order matters. Up to
 * four threads segment a share of the faces each, into masks of their own at a reduced size, and
 * the calling thread merges these. The caller's mask is written only in the last step. Failures of
 * the detector or of single groups are not reported: the work goes on with what there is.
 */
#include "fusion/stages/face_mask_stage.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "align/resize/nearest.h"
#include "face/face_engine.h"
#include "facemask/engine.h"
#include "fusion/masks/blobs.h"
#include "fusion/scale_rect.h"
#include "runtime/thread.h"

namespace zelvorin::fusion {
namespace {

constexpr int64_t kMaxReducedPixels = 640000;
constexpr int kMaxGroups = 4;
constexpr int kMaxFaceBlobs = 100;

// Returns a power of two, at least 2. An image of 4000 x 3000 has 750000 pixels at factor 4, still
// too many, and 187500 at factor 8, so it gets 8. An image of 1600 x 1200 fits with 480000 at
// factor 2.
int reductionFactor(const PlanarImage& image) {
  int factor = 2;
  while (int64_t{image.width} * image.height / (factor * factor) > kMaxReducedPixels) factor *= 2;
  return factor;
}

// The mask with the padding of its rows, which stays clear.
Mask wholeBuffer(const PlanarImage& mask) { return {mask.plane[0], mask.pitch[0], mask.height}; }

// The faces that one thread segments, into a mask of its own.
struct FaceGroup {
  // Points into the caller's block, which must stay unchanged while the thread runs.
  std::span<const InclusiveRect> faces;
  OwnedImage mask;
  // Declared last and so destroyed first, before the mask into which the thread writes.
  Worker thread;
};

void faceRegionThreadMain(MemHandle mem, const facemask::FaceMaskImage& image, const FaceGroup& group) {
  facemask::FaceMaskEngine* created = nullptr;
  // The group's mask is still untouched here, so the merge gains nothing from this group.
  if (failed(facemask::FaceMaskEngine_Create(mem, &created, facemask::EngineWorkers::kNone))) return;
  const facemask::OwnedFaceMaskEngine engine(created);

  // The engine takes the corners as they are, and so measures each face one pixel short.
  std::array<ImageRect, kMaxFaces> rects;
  std::transform(group.faces.begin(), group.faces.end(), rects.begin(), [](const InclusiveRect& face) {
    return ImageRect{face.left, face.top, face.right, face.bottom};
  });
  const facemask::MaskFaceList faces = {.rects = rects.data(), .count = std::ssize(group.faces)};
  facemask::MaskBuffer mask = {group.mask->plane[0], group.mask->pitch[0], group.mask->width, group.mask->height};
  (void)facemask::FaceMaskEngine_ProcessFaces(engine.get(), &image, &faces, &mask);
}

void segmentFaces(MemHandle mem, const PlanarImage& frame, std::span<const InclusiveRect> faces,
                  const PlanarImage& reduced) {
  // The segmentation needs colour. It treats Cb and Cr alike, so an NV12 frame can pass for NV21.
  if (!isNv12OrNv21(frame.format)) return;
  const facemask::FaceMaskImage image = {facemask::MaskFormat::kNv21,
                                         frame.width,
                                         frame.height,
                                         {frame.plane[0], frame.plane[1]},
                                         {frame.pitch[0], frame.pitch[1]}};
  std::array<FaceGroup, kMaxGroups> groups;
  for (size_t index = 0, first = 0; first < faces.size(); ++index) {
    // The first groups take the remainder: 10 faces split into 3, 3, 2 and 2. With 3 faces the
    // loop ends after three groups, and the fourth never starts.
    const size_t count = faces.size() / kMaxGroups + (index < faces.size() % kMaxGroups ? 1 : 0);
    FaceGroup& group = groups[index];
    group.faces = faces.subspan(first, count);
    first += count;
    // `first` has already moved on, so the faces of a group without memory are left out and not
    // passed to the next one.
    if (failed(group.mask.create(reduced.width, reduced.height, ZQ_COLOR_FMT_GRAY, mem))) continue;
    (void)group.thread.tryStart([mem, &image, &group] { faceRegionThreadMain(mem, image, group); });
  }
  for (FaceGroup& group : groups) {
    if (!group.thread.started()) continue;
    group.thread.join();
    // Only this thread writes the merged mask, after the join. The larger value wins, so the order
    // of the groups does not matter. Taking whole rows with their padding relies on both masks
    // having the same pitch, as images created with the same size and format.
    updatePixels(
        wholeBuffer(reduced), [](uint8_t merged, uint8_t own) { return std::max(merged, own); },
        wholeBuffer(*group.mask));
  }
}

// Without the memory to find them, the holes stay.
void closeHoles(MemHandle mem, Mask mask) {
  BlobSet blobs = createBlobSet(mem, kMaxFaceBlobs);
  if (!failed(labelBlobs(blobs, mask, Connectivity::kFour, kMaskSet))) (void)fillBlobHoles(&blobs, mask);
}

}  // namespace

void faceMaskThreadMain(const FaceMaskJob& job) {
  computeFaceRegionMask(job.mem, *job.faces, *job.image, job.region, *job.mask);
}

void computeFaceRegionMask(MemHandle mem, FaceBlock& faces, const PlanarImage& image, ImageRect region,
                           const PlanarImage& mask) {
  if (mask.plane[0] == nullptr) {
    std::puts("wrong!!!!pFaceRegionMask == null!!!!");
    return;
  }
  if (faces.empty()) return;
  runFaceEngine(faces, image);
  (void)buildFaceMask(mem, image, region, faces, mask);
}

void runFaceEngine(FaceBlock& faces, const PlanarImage& image) {
  // Declared before the engine, so that it is destroyed after it: the engine lives on this heap.
  PrivateHeap heap;
  if (failed(heap.create(kDetectorHeapBytes))) return;
  face::FaceEngine* created = nullptr;
  if (failed(face::FaceEngine_Create(heap.handle(), &created, face::kSearchThreeOrientations, kDetectorSizeFactor,
                                     kDetectorFaces))) {
    return;
  }
  const face::OwnedFaceEngine engine(created, {heap.handle()});

  std::array<face::FaceRect, kDetectorFaces> rects;
  std::array<int32_t, kDetectorFaces> codes = {};
  // The count starts at 0, so the copy below changes nothing unless faces are confirmed. If 3 of
  // 12 are, rectangles 0 to 2 are replaced and 3 to 11 stay.
  face::FaceList confirmed = {rects.data(), 0, codes.data()};
  const face::FaceList given = {faces.rects.data(), std::min(faces.count, kDetectorFaces), faces.codes.data()};
  (void)face::FaceEngine_Process(heap.handle(), engine.get(), &image, &confirmed, &given, image.width, image.height,
                                 kDetectorAllPoses);
  std::copy_n(rects.begin(), confirmed.count, faces.rects.begin());
}

Status buildFaceMask(MemHandle mem, const PlanarImage& image, const ImageRect& region, const FaceBlock& faces,
                     const PlanarImage& mask) {
  const int factor = reductionFactor(image);
  OwnedImage reduced;
  if (failed(reduced.create(image.width / factor, image.height / factor, ZQ_COLOR_FMT_GRAY, mem))) {
    return Status::kOutOfMemory;
  }
  segmentFaces(mem, image, faces.faces(), *reduced);
  closeHoles(mem, wholeBuffer(*reduced));
  // The region is in image pixels: at factor 4 a left edge of 800 becomes 200 in the reduced mask.
  const ImageRect shown = scaleRect(region, {1, factor});
  align::resizeNearestParallel(*reduced, &shown, mask);
  return Status::kOk;
}

}  // namespace zelvorin::fusion
