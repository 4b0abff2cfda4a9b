/*
 * Masks the faces of one frame and steadies the result from call to call. The faces are scaled to
 * a frame 360 wide, matched with the engine's slots by their last rectangles, and segmented in the
 * image's own pixels into one small record each. The records serve twice: merged, they become the
 * map for later priors, and compared with the slots' previous masks, they decide what is shown.
 * The shown masks are merged, blended with the last output and scaled in bands to the output mask.
 */
#include "facemask/batch/process_batch.h"

#include <bitset>
#include <cstdlib>

#include "facemask/batch/face_slots.h"
#include "facemask/batch/merging.h"
#include "facemask/core/mask_math.h"
#include "facemask/engine_context.h"
#include "facemask/ops/pixels.h"
#include "runtime/bands.h"

namespace zelvorin::facemask {
namespace {

constexpr int kWorkingWidth = 360;

using SlotSet = std::bitset<kFaceSlotCount>;

int64_t cityBlockLength(Point offset) { return std::abs(int64_t{offset.x}) + std::abs(int64_t{offset.y}); }

MaskStatus createCleared(MemHandle mem, int height, RegionMask& mask) {
  RETURN_IF_FAILED(createRegionMask(mem, &mask, kWorkingWidth, height));
  fillRegionMask(mask, kBackground);
  return MaskStatus::kOk;
}

// The faces of one call in the working frame, and a mask of that frame for each.
struct WorkingFrame {
  explicit WorkingFrame(MemHandle manager) : mem(manager), faces(manager) {}
  ~WorkingFrame() {
    // After keepOrReplaceMasks a record may hold the mask that a slot gave up, which is then
    // released here. That exchange needs the frame and the engine to use the same memory handle.
    for (RegionMask& record : records) freeRegionMask(mem, &record);
  }

  int faceCount() const { return static_cast<int>(faces->count); }

  MemHandle mem;
  int height = 0;
  OwnedFaceList faces;
  std::array<RegionMask, kFaceSlotCount> records;
};

MaskStatus scaleToWorkingFrame(const FaceMaskImage& image, const MaskFaceList& faces, WorkingFrame& frame) {
  if (image.empty()) return MaskStatus::kBadValue;
  frame.height = saturate<int>(int64_t{image.height} * kWorkingWidth / image.width);
  // A very flat image leaves no rows: 2000 x 5 gives 5 * 360 / 2000 = 0. An image of 1920 x 1080
  // gives 202.
  if (frame.height == 0) return MaskStatus::kBadValue;
  RETURN_IF_FAILED(copyFaceListScaled(frame.mem, &faces, frame.faces.get(),
                                      static_cast<float>(image.width) / kWorkingWidth,
                                      static_cast<float>(image.height) / static_cast<float>(frame.height)));
  return normaliseFaceList(frame.faces.get(), kWorkingWidth, frame.height);
}

MaskStatus prepareMasks(FaceMaskEngine& engine, const FaceMaskImage& image, WorkingFrame& frame, MaskBuffer& mask) {
  // This is remembered, because a later record may still point at a buffer that the engine has since freed.
  engine.suppliesBatchMask |= mask.data == nullptr;
  RETURN_IF_FAILED(engine.suppliesBatchMask
                       ? allocOwnMaskForFaces(engine, kWorkingWidth, frame.height, *frame.faces, mask)
                       : checkCallerMask(image, mask));
  // scaleBandJob leaves out pixels that fall on the source's last row or column, so they keep the
  // background written here.
  std::fill_n(mask.data, mask.totalBytes(), kBackground);
  for (int face = 0; face < frame.faceCount(); ++face) {
    RETURN_IF_FAILED(createCleared(frame.mem, frame.height, frame.records[face]));
  }
  return MaskStatus::kOk;
}

// The working frame changes with the shape of the image.
void rescalePreviousRects(FaceMaskEngine& engine, int height) {
  const RegionMask& map = engine.mergedMap;
  if (map.data == nullptr) return;
  const auto column = [&](int x) { return x * ((kWorkingWidth << 8) / map.width) >> 8; };
  // If the height goes from 202 to 270, the factor is 342 in 256ths, and row 100 moves to 133.
  const auto row = [&](int y) { return saturate<int>(y * ((int64_t{height} << 8) / map.height) >> 8); };
  for (FaceSlot& slot : engine.slots) {
    std::optional<ImageRect>& rect = slot.previousRect;
    if (rect) rect = {column(rect->left), row(rect->top), column(rect->right), row(rect->bottom)};
  }
}

// Only the slots from the face's own number up are searched.
std::optional<int> findSlot(const FaceMaskEngine& engine, int face, const ImageRect& rect, const SlotSet& taken) {
  std::optional<int> nearest;
  int64_t nearestDistance = 100000;
  // The scan ends at the first slot without a rectangle. A match is never numbered lower than its
  // face, which the swaps in matchSlots rely on.
  for (int slot = face; slot < kFaceSlotCount && engine.slots[slot].previousRect; ++slot) {
    const ImageRect& previous = *engine.slots[slot].previousRect;
    const int64_t distance = cityBlockLength({previous.left - rect.left, previous.top - rect.top}) +
                             cityBlockLength({previous.right - rect.right, previous.bottom - rect.bottom});
    if (taken[slot] || distance >= nearestDistance) continue;
    nearest = slot;
    nearestDistance = distance;
  }
  if (!nearest) return {};
  const Point moved = middleOf(*engine.slots[*nearest].previousRect) - middleOf(rect);
  const int64_t distance = maskIsqrt32(saturate<uint32_t>(squaredLength(moved)));
  // The centre may move by less than a third of width plus height: for a face of 90 x 120, by less
  // than 70 pixels.
  return distance < (rect.width() + rect.height()) / 3 ? nearest : std::nullopt;
}

// The trusted flag and the previous mask stay with the slot's number.
void swapMemories(FaceSlot& a, FaceSlot& b) {
  // The stored landmarks also go by number, so the mask and the landmarks that keepOrReplaceMasks
  // compares stay together.
  std::swap(a.histograms, b.histograms);
  std::swap(a.trustCount, b.trustCount);
  std::swap(a.previousRect, b.previousRect);
}

// Moves what is known of each face into the slot of its number in this call, and forgets the rest.
MaskStatus matchSlots(FaceMaskEngine& engine, const WorkingFrame& frame) {
  if (!engine.slots[0].previousRect) return MaskStatus::kOk;
  rescalePreviousRects(engine, frame.height);
  std::array<std::optional<int>, kFaceSlotCount> slotOf;
  SlotSet taken;
  for (int face = 0; face < frame.faceCount(); ++face) {
    slotOf[face] = findSlot(engine, face, frame.faces->rects[face], taken);
    if (slotOf[face]) taken.set(*slotOf[face]);
  }
  for (int slot = 0; slot < kFaceSlotCount; ++slot) {
    if (!taken[slot]) RETURN_IF_FAILED(freeFaceSlot(&engine, slot));
  }
  // Memories only move to lower numbers, so each slot is empty by the time its face comes.
  for (int face = 0; face < frame.faceCount(); ++face) {
    // If face 0 matched slot 1 and face 1 matched slot 2, slot 0 was freed above, and the first
    // swap passes its emptiness on to slot 1, ready for the second.
    if (slotOf[face]) {
      swapMemories(engine.slots[face], engine.slots[*slotOf[face]]);
    } else {
      RETURN_IF_FAILED(freeFaceSlot(&engine, face));
    }
  }
  return MaskStatus::kOk;
}

MaskStatus segmentFaces(FaceMaskEngine& engine, const FaceMaskImage& image, const MaskFaceList& faces,
                        const WorkingFrame& frame) {
  // The records are in working pixels, but the segmentation wants the faces in those of the image,
  // so the caller's list is copied again without scaling and the original stays untouched.
  OwnedFaceList fitted(engine.mem);
  RETURN_IF_FAILED(copyFaceList(engine.mem, &faces, fitted.get()));
  RETURN_IF_FAILED(normaliseFaceList(fitted.get(), image.width, image.height));
  return processFaceSlots(engine.mem, &engine, fitted.get(), &image, 0, frame.faceCount() - 1, frame.records.data());
}

// Keeps the map and the rectangles from which the next call takes its priors.
MaskStatus rememberFaces(FaceMaskEngine& engine, const WorkingFrame& frame) {
  if (!engine.updated) {
    freeFaceSlots(&engine);
    return MaskStatus::kOk;
  }
  OwnedRegionMask merged(engine.mem);
  RETURN_IF_FAILED(createCleared(engine.mem, frame.height, *merged));
  for (int face = 0; face < frame.faceCount(); ++face) maxMergeMask(frame.records[face], *merged);
  // The old map leaves with the local owner. As the swap comes after the allocation, a failure
  // there keeps the old map in place.
  std::swap(*merged, engine.mergedMap);
  for (int face = 0; face < kFaceSlotCount; ++face) {
    FaceSlot& slot = engine.slots[face];
    slot.previousRect.reset();
    // The rectangle is in working pixels, like the map. A slot that is not trusted, or has no face
    // in this call, is left without one and offers no match next time.
    if (face < frame.faceCount() && slot.trusted) slot.previousRect = frame.faces->rects[face];
  }
  return MaskStatus::kOk;
}

// Movements are measured in widths of the face, from ear to ear.
bool landmarksHoldStill(const LandmarkList& landmarks, const std::array<Point, kStoredLandmarks>& stored) {
  constexpr double kMaxTotalMovement = 0.7;
  constexpr double kMaxJawMovement = 0.08;
  constexpr double kEpsilon = 0.01;
  // Without a full set of landmarks there is no movement to measure, and the decision is left to
  // differsClearly.
  if (landmarks.count != kStoredLandmarks || landmarks.points == nullptr) return true;
  const Point* points = landmarks.points;
  // The small addition keeps the divisions below defined when both points coincide.
  const double width = fastDistance(points[0], points[18]) + kEpsilon;
  double total = 0;
  for (int index = 0; index < kStoredLandmarks; ++index) {
    const auto movement = static_cast<double>(cityBlockLength(points[index] - stored[index]));
    // Every third point from 0 to 18 is held to the stricter limit: in a face 100 pixels wide, a
    // move of 9 pixels at one of them is enough to replace the mask.
    if (index <= 18 && index % 3 == 0 && movement / width > kMaxJawMovement) return false;
    total += movement;
  }
  return (total + kEpsilon) / width <= kMaxTotalMovement;
}

bool differsClearly(const RegionMask& previous, const RegionMask& fresh, const ImageRect& face, int changePerPixel) {
  constexpr int kMaxFaintValue = 60;
  const ImageRect around = {face.left - face.width() / 2, face.top - face.height() / 2, face.right + face.width() / 2,
                            face.bottom + face.height() / 2};
  int64_t facePixels = 0;
  int64_t change = 0;
  forEachPixel(clipTo(around, fresh.plane().bounds()), [&](int x, int y) {
    facePixels += fresh.plane().at(x, y) > kMaxFaintValue;
    change += std::abs(fresh.plane().at(x, y) - previous.plane().at(x, y));
  });
  // With 1000 face pixels and a limit of 40, the summed change must exceed 40000. If the fresh
  // mask has no face pixels here, any change at all is enough.
  return change > changePerPixel * facePixels;
}

// An outline that only flickers would show, so a face keeps its mask until it has really changed.
void keepOrReplaceMasks(FaceMaskEngine& engine, WorkingFrame& frame) {
  const int changePerPixel = engine.landmarkMode ? 35 : 40;
  for (int face = 0; face < frame.faceCount(); ++face) {
    RegionMask& previous = engine.slots[face].previousMask;
    RegionMask& fresh = frame.records[face];
    // The order matters: differsClearly reads both planes at the same positions, so a missing mask
    // or one of another size must be caught first. The size changes with the shape of the image.
    if (previous.data == nullptr || !sameSize(previous, fresh) ||
        !landmarksHoldStill(frame.faces->landmarks[face], engine.landmarkStore[face]) ||
        differsClearly(previous, fresh, frame.faces->rects[face], changePerPixel)) {
      std::swap(previous, fresh);
    }
  }
}

void storeLandmarks(FaceMaskEngine& engine, const WorkingFrame& frame) {
  for (int face = 0; face < frame.faceCount(); ++face) {
    const LandmarkList& landmarks = frame.faces->landmarks[face];
    if (landmarks.points == nullptr) {
      engine.landmarkStore = {};
    } else {
      std::copy_n(landmarks.points, std::min(landmarks.count, kStoredLandmarks), engine.landmarkStore[face].begin());
    }
  }
}

MaskStatus smoothOverTime(FaceMaskEngine& engine, const RegionMask& merged) {
  RegionMask& smoothed = engine.smoothedOutput;
  if (smoothed.data == nullptr) {
    RETURN_IF_FAILED(createRegionMask(engine.mem, &smoothed, merged.width, merged.height));
    return copyRegionMask(merged, smoothed);
  }
  if (sameSize(smoothed, merged)) {
    // Both buffers receive the blend: one is kept for the next call, and the other is what
    // writeOutput goes on to scale.
    blendMasksTemporal(smoothed.data, merged.buffer());
  } else {
    // After a change of size this call's output goes out unblended, and the next call starts the
    // smoothing afresh.
    freeRegionMask(engine.mem, &smoothed);
  }
  return MaskStatus::kOk;
}

MaskStatus scaleOnPool(kocommon::ThreadsPool* pool, Plane<const uint8_t> source, Plane<uint8_t> mask) {
  constexpr int kBands = kocommon::_Threads_Count();
  if (source.empty() || mask.empty()) return MaskStatus::kNothingToWorkOn;
  std::array<ScaleBandJob, kBands> jobs;
  std::array<void*, kBands> arguments;
  for (int band = 0; band < kBands; ++band) {
    const RowRange rows = equalBand(mask.rows(), band, kBands);
    // The widths give the scale for both axes: 360 / 1920 is 0.1875. The bands share no rows, so
    // the jobs can write to one mask at the same time.
    jobs[band] = {mask,
                  {0, rows.begin, mask.width, rows.end},
                  source,
                  static_cast<float>(source.width) / static_cast<float>(mask.width)};
    arguments[band] = &jobs[band];
  }
  if (pool != nullptr) {
    // The jobs live on this stack and their results are read right after, so all bands must be
    // finished when this returns.
    kocommon::_Threads_Run(pool, scaleBandJob, arguments.data(), kBands);
  } else {
    for (void* argument : arguments) scaleBandJob(argument);
  }
  for (const ScaleBandJob& job : jobs) RETURN_IF_FAILED(job.result);
  return MaskStatus::kOk;
}

MaskStatus writeOutput(FaceMaskEngine& engine, const WorkingFrame& frame, const MaskBuffer& mask) {
  OwnedRegionMask merged(engine.mem);
  RETURN_IF_FAILED(createCleared(engine.mem, frame.height, *merged));
  // The slots' masks are used, not the records, because keepOrReplaceMasks has left the chosen
  // ones there. It has also made sure that they have this frame's size.
  for (int face = 0; face < frame.faceCount(); ++face) maxMergeMask(engine.slots[face].previousMask, *merged);
  RETURN_IF_FAILED(smoothOverTime(engine, *merged));
  return scaleOnPool(engine.pool, merged->plane(), mask.plane());
}

}  // namespace

MaskStatus FaceMaskEngine_ProcessBatch(FaceMaskEngine* engine, const FaceMaskImage* image, const MaskFaceList* faces,
                                       MaskBuffer* mask) {
  if (engine == nullptr || image == nullptr || faces == nullptr || mask == nullptr) return MaskStatus::kNullArgument;
  if (faces->rects == nullptr || faces->landmarks == nullptr) return MaskStatus::kNullArgument;
  if (faces->count < 1) {
    freeFaceSlots(engine);
    return MaskStatus::kNoFaces;
  }
  if (!isFrameFormat(image->format)) return MaskStatus::kUnsupportedFormat;
  // The records and the slots are arrays of this length indexed by face, so the check must precede
  // all work on them.
  if (faces->count > kFaceSlotCount) return MaskStatus::kTooManyFaces;

  WorkingFrame frame(engine->mem);
  RETURN_IF_FAILED(scaleToWorkingFrame(*image, *faces, frame));
  RETURN_IF_FAILED(prepareMasks(*engine, *image, frame, *mask));
  // Must precede the segmentation, which takes the memory for a face from the slot of the same
  // number.
  RETURN_IF_FAILED(matchSlots(*engine, frame));
  RETURN_IF_FAILED(segmentFaces(*engine, *image, *faces, frame));
  // Must precede keepOrReplaceMasks, which can swap an older mask into a record; the map would
  // then describe an earlier call.
  RETURN_IF_FAILED(rememberFaces(*engine, frame));
  keepOrReplaceMasks(*engine, frame);
  // Comes after the comparison with the stored landmarks. They are replaced even when a mask was
  // kept, so movement is measured between calls and not from the call that made the mask.
  storeLandmarks(*engine, frame);
  return writeOutput(*engine, frame, *mask);
}

}  // namespace zelvorin::facemask
