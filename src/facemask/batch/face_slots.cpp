/*
 * Segments faces one by one, each in a reduced crop of the frame. A slot whose last mask was
 * plausible starts from the merged map and the colours it remembers, the others from scratch. The
 * result then decides whether the slot's memory is renewed or dropped, and is scaled into the
 * face's record in either case. In landmark mode, faces go through processFace95 instead, which
 * uses no slot. faceSlotsThreadMain runs a range of faces as a thread's job.
 */
#include "facemask/batch/face_slots.h"

#include <cstdlib>

#include "facemask/batch/lut_segmentation.h"
#include "facemask/batch/merging.h"
#include "facemask/batch/prior_segmentation.h"
#include "facemask/engine_context.h"
#include "facemask/ops/pixels.h"
#include "facemask/segment/face_crop.h"
#include "facemask/segment/segment_face.h"
#include "runtime/numeric.h"

namespace zelvorin::facemask {
namespace {

constexpr int kAxisToleranceDegrees = 20;
constexpr int kMaxTrustCount = 5;

// Coordinates in the crop are those in the frame less the box's corner, divided by `scale`.
struct Crop {
  explicit Crop(MemHandle mem) : image(mem) {}

  ImageRect box;  // in the frame
  float scale = 1;
  OwnedMaskImage image;
};

// Taken from the widths alone, so frame and record are expected to have the same proportions.
float ratioOf(const FaceMaskImage& image, const RegionMask& record) {
  return static_cast<float>(image.width) / static_cast<float>(record.width);
}

MaskStatus toRecord(const ImageRect& rect, const FaceMaskImage& image, const RegionMask& record, ImageRect& scaled) {
  return scaleRectInto(&rect, &scaled, record.width, record.height, 0, 0, ratioOf(image, record));
}

MaskStatus cutOut(MemHandle mem, const FaceMaskImage& image, const FaceCropInfo& face, const RegionMask& record,
                  int weight, Crop& crop) {
  int size = 0;
  RETURN_IF_FAILED(measureFace(face.rect, face.roll, size));
  RETURN_IF_FAILED(faceCropBox(&face.rect, face.roll, image.width, image.height, kAxisToleranceDegrees, &crop.box));
  RETURN_IF_FAILED(faceCropScale(&crop.box, size, face.roll, &crop.scale, weight, ratioOf(image, record)));
  return cropFaceImage(mem, &image, &crop.box, crop.image.get(), crop.scale);
}

// Samples the last call's map under the crop box, moved most of the way back to where the face then was.
void samplePrior(Plane<const uint8_t> map, const ImageRect& box, Point movedBack, const MaskMatrix& prior) {
  constexpr int kMaxShiftSteps = 10;
  constexpr int kMinFaceValue = 121;
  // Map pixels per pixel of the prior, in 16.16 fixed point and used for both axes. A box 60 wide
  // and a prior 120 wide give 0.5, or 32768.
  const int64_t stepQ16 =
      truncateTo<uint32_t>(static_cast<float>(box.width()) / static_cast<float>(prior.width) * 65536);
  const auto sourceOf = [=](int start, int moved, int index, int length) {
    // Two thirds of the movement, but at most ten steps either way. With a step of 32768 and a
    // movement of 12, the 8 pixels are cut to 327680 / 65536 = 5.
    const int64_t shift =
        std::clamp(int64_t{2 * moved / 3} * 65536, -kMaxShiftSteps * stepQ16, kMaxShiftSteps * stepQ16);
    return clampToPixel(start + ((shift + index * stepQ16) >> 16), length);
  };
  forEachPixel(prior.bounds(), [&](int x, int y) {
    const int value =
        map.at(sourceOf(box.left, movedBack.x, x, map.width), sourceOf(box.top, movedBack.y, y, map.height));
    prior.row(y)[x] = value < kMinFaceValue ? kBackground : kFace;
  });
}

// Each round moves the outline by a few pixels at most.
MaskStatus followPrior(MemHandle mem, const FaceMaskImage& image, const FaceCropInfo& face, const FaceSlot& slot,
                       const MaskMatrix& prior, MaskMatrix& mask) {
  constexpr int kMaxRounds = 3;
  constexpr int kSettledChangePerPixel = 30;
  for (int round = 0; round < kMaxRounds; ++round) {
    RETURN_IF_FAILED(segmentFaceWithPrior(mem, &image, &face, &prior, &slot.histograms, &mask));
    int64_t change = 0;
    int64_t facePixels = 0;
    forEachPixel(mask.bounds(), [&](int x, int y) {
      const uint8_t value = mask.row(y)[x];
      // Also puts the new mask into the prior, so that the next round starts from it.
      change += std::abs(value - std::exchange(prior.row(y)[x], value));
      facePixels += value == kFace;
    });
    // With 1000 face pixels, a summed change of up to 30000 counts as settled. `mask` holds the
    // newest round's result either way.
    if (change <= kSettledChangePerPixel * facePixels) break;
  }
  return MaskStatus::kOk;
}

// The mask fills a fair part of the face's rectangle, and has not leaked over the crop or out beside the head.
bool isPlausible(const MaskMatrix& mask, const FaceCropInfo& face) {
  const auto countIn = [&](const ImageRect& rect) {
    return spreadOf(mask.plane().crop(clipTo(rect, mask.bounds())), [](int pixel) { return pixel == kFace; }).count;
  };
  const ImageRect& rect = face.rect;
  const ImageRect inner = {rect.left + 1, rect.top + 1, rect.right, rect.bottom};
  // The four bands lie straight beside the rectangle, so what is in the corners counts towards the
  // total alone.
  const int64_t left = countIn({0, inner.top, rect.left, inner.bottom});
  const int64_t right = countIn({rect.right + 1, inner.top, mask.width, inner.bottom});
  const int64_t above = countIn({inner.left, 0, inner.right, rect.top});
  const int64_t below = countIn({inner.left, rect.bottom + 1, inner.right, mask.height});
  // The side that the chin points to, where the neck may well be marked as face. With a roll of 90
  // that is the right one, with 180 the one above.
  const int64_t neck = face.roll < 46 || face.roll > 315 ? below
                       : face.roll <= 135                ? right
                       : face.roll <= 224                ? above
                                                         : left;

  const int64_t total = countIn(mask.bounds());
  const int64_t inside = countIn(inner);
  const int64_t area = int64_t{rect.width()} * rect.height();
  // A rectangle of 100 x 100 needs at least 2000 face pixels in all and 1250 inside. The three
  // bands without the neck may together hold no more than the inside does.
  return total >= area / 5 && total <= truncateTo<int64_t>(0.95 * (mask.width * mask.height)) && inside >= area / 8 &&
         left + right + above + below - neck <= inside;
}

// Replaces the slot's histograms by those of this frame, with seven eighths of the old ones added.
MaskStatus rememberColours(MemHandle mem, const FaceMaskImage& image, const MaskMatrix& mask,
                           LabelCubeHistograms& remembered) {
  OwnedLabelCubeHistograms fresh(mem);
  fresh->levels = histogramLevelsFor(image.format);
  RETURN_IF_FAILED(countCubeHistogramsByLabel(mem, &image, &mask, kFace, kBackground, fresh.get()));
  // With another number of levels the bins mean other colours, so the old counts are dropped and
  // not added.
  if (remembered.faceBins != nullptr && remembered.levels == fresh->levels) {
    // Rounds down, so rare colours die out: 80 becomes 70, and 1 becomes 0 at once. A steady count
    // per frame builds up to eight times itself at most.
    const auto faded = [](int64_t count) { return count * 7 >> 3; };
    for (int64_t bin = 0; bin < remembered.size(); ++bin) {
      fresh->faceBins[bin] += faded(remembered.faceBins[bin]);
      fresh->backgroundBins[bin] += faded(remembered.backgroundBins[bin]);
    }
    fresh->faceCount += faded(remembered.faceCount);
    fresh->backgroundCount += faded(remembered.backgroundCount);
  }
  std::swap(*fresh, remembered);
  return MaskStatus::kOk;
}

MaskStatus segmentKnownFace(MemHandle mem, const FaceMaskEngine& engine, const FaceSlot& slot,
                            const FaceMaskImage& image, const ImageRect& rectInRecord, const Crop& crop,
                            const FaceCropInfo& face, MaskMatrix& mask) {
  ImageRect boxInMap;
  RETURN_IF_FAILED(toRecord(crop.box, image, engine.mergedMap, boxInMap));
  OwnedMatrix prior(mem);
  RETURN_IF_FAILED(prior.create(mask.width, mask.height));
  // The difference of the middles leads from where the face is to where it was. It is applied in
  // pixels of the merged map, so that map, the record and previousRect have to share one scale.
  samplePrior(engine.mergedMap.plane(), boxInMap, middleOf(*slot.previousRect) - middleOf(rectInRecord), *prior);
  return followPrior(mem, *crop.image, face, slot, *prior, mask);
}

MaskStatus processSlot(MemHandle mem, FaceMaskEngine& engine, int index, const FaceCropInfo& inFrame,
                       const FaceMaskImage& image, const RegionMask& record) {
  if (record.data == nullptr) return MaskStatus::kNullArgument;
  Crop crop(mem);
  RETURN_IF_FAILED(cutOut(mem, image, inFrame, record, 0, crop));
  OwnedMatrix mask(mem);
  RETURN_IF_FAILED(mask.create(crop.image->width, crop.image->height));
  ImageRect rectInRecord;
  RETURN_IF_FAILED(toRecord(inFrame.rect, image, record, rectInRecord));
  FaceCropInfo face = {{}, inFrame.roll};
  RETURN_IF_FAILED(
      scaleRectInto(&inFrame.rect, &face.rect, mask->width, mask->height, crop.box.left, crop.box.top, crop.scale));

  FaceSlot& slot = engine.slots[index];
  // All three are needed: the slot's colours, the place where the face was, and the map to sample
  // there.
  if (slot.trusted && slot.previousRect && engine.mergedMap.data != nullptr) {
    RETURN_IF_FAILED(segmentKnownFace(mem, engine, slot, image, rectInRecord, crop, face, *mask));
  } else {
    RETURN_IF_FAILED(segmentFace(mem, crop.image.get(), &face, mask.get(), SegmentMode::kBatch));
  }

  if (isPlausible(*mask, face)) {
    // Uses the engine's memory and not `mem`, as the histograms stay in the slot after this call.
    RETURN_IF_FAILED(rememberColours(engine.mem, *crop.image, *mask, slot.histograms));
    slot.trusted = engine.updated = true;
    slot.trustCount = std::min(slot.trustCount + 1, kMaxTrustCount);
  } else {
    // The slot loses its memory, but the mask still goes into the record below.
    RETURN_IF_FAILED(freeFaceSlot(&engine, index));
  }
  ImageRect boxInRecord;
  RETURN_IF_FAILED(toRecord(crop.box, image, record, boxInRecord));
  scaleMaskMaxInto(*mask, boxInRecord, record);
  return MaskStatus::kOk;
}

}  // namespace

MaskStatus processFaceSlots(MemHandle mem, FaceMaskEngine* engine, const MaskFaceList* faces,
                            const FaceMaskImage* image, int first, int last, const RegionMask* records) {
  if (engine == nullptr || faces == nullptr || faces->rects == nullptr || image == nullptr || records == nullptr) {
    return MaskStatus::kNullArgument;
  }
  if (first < 0 || last >= kFaceSlotCount || last >= faces->count) return MaskStatus::kTooManyFaces;
  // The index stands for face, slot and record alike. The first failure ends the range, with the
  // earlier records already written.
  for (int index = first; index <= last; ++index) {
    const LandmarkList landmarks = faces->landmarks != nullptr ? faces->landmarks[index] : LandmarkList{};
    const FaceCropInfo face = {faces->rects[index], faces->rolls != nullptr ? faces->rolls[index] : 0, landmarks.count,
                               landmarks.points};
    RETURN_IF_FAILED(engine->landmarkMode ? processFace95(mem, engine, &face, image, &records[index])
                                          : processSlot(mem, *engine, index, face, *image, records[index]));
  }
  return MaskStatus::kOk;
}

void* faceSlotsThreadMain(void* job) {
  // Bound by reference, so the result ends up in the job, which must outlive the thread.
  auto& [mem, engine, faces, records, image, first, last, result] = *static_cast<FaceSlotsJob*>(job);
  result = processFaceSlots(mem, engine, faces, image, first, last, records);
  return nullptr;
}

MaskStatus processFace95(MemHandle mem, FaceMaskEngine* engine, const FaceCropInfo* face, const FaceMaskImage* image,
                         const RegionMask* record) {
  constexpr int kLargeFaceWeight = 10;
  // Along the jaw, and back over the brows.
  constexpr std::array kOutline = {0, 3, 6, 9, 12, 15, 18, 34, 29, 24, 19};
  if (engine == nullptr || face == nullptr || image == nullptr || record == nullptr || record->data == nullptr) {
    return MaskStatus::kNullArgument;
  }
  // kOutline reaches up to point 34 and relies on the order of this set, so other sets are turned
  // away.
  if (landmarkSetOf(*face) != LandmarkSet::kPoints95) return MaskStatus::kBadValue;
  if (!isFrameFormat(image->format) && image->format != MaskFormat::kYcc) return MaskStatus::kUnsupportedFormat;
  Crop crop(mem);
  RETURN_IF_FAILED(cutOut(mem, *image, *face, *record, kLargeFaceWeight, crop));

  const auto toCrop = [&](Point point) {
    // The half rounds to the nearest pixel for points right of or below the corner: an offset of 7
    // at scale 2 gives 4.
    const auto shrink = [&](int offset) { return truncateTo(static_cast<float>(offset) / crop.scale + 0.5); };
    return Point{shrink(point.x - crop.box.left), shrink(point.y - crop.box.top)};
  };
  std::array<Point, kOutline.size()> outline;
  std::transform(kOutline.begin(), kOutline.end(), outline.begin(),
                 [&](int index) { return toCrop(face->points[index]); });
  const Point topLeft = toCrop({face->rect.left, face->rect.top});
  const Point bottomRight = toCrop({face->rect.right, face->rect.bottom});
  // Points into `outline`, which has to live until segmentFaceLut is done.
  const FaceCropInfo inCrop = {
      {topLeft.x, topLeft.y, bottomRight.x, bottomRight.y}, face->roll, outline.size(), outline.data()};

  OwnedRegionMask mask(mem);
  RETURN_IF_FAILED(createRegionMask(mem, mask.get(), crop.image->width, crop.image->height));
  RETURN_IF_FAILED(segmentFaceLut(mem, crop.image.get(), &inCrop, mask.get()));

  // Each axis has its own ratio here, unlike in toRecord. In a frame 1920 wide, x = 960 falls on
  // column 320 of a record 640 wide. The product is taken in 64 bits so that it cannot overflow an
  // int.
  const auto column = [&](int64_t x) { return static_cast<int>(x * record->width / image->width); };
  const auto row = [&](int64_t y) { return static_cast<int>(y * record->height / image->height); };
  scaleMaskMaxInto(maskMatrixOver(mask->plane()),
                   {column(crop.box.left), row(crop.box.top), column(crop.box.right), row(crop.box.bottom)}, *record);
  engine->updated = true;
  return MaskStatus::kOk;
}

}  // namespace zelvorin::facemask
