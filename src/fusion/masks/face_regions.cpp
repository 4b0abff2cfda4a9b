/*
 * Reduces a mask to the eye bands of the detected faces, and later reconciles such regions with a
 * seam mask. The second step labels the connected regions and weighs the largest by its block
 * texture; without a positive weight it clears them and stops. Otherwise each face is mapped into
 * the seam's coordinates, where it either overrules the seam, leaves it as it is or loses a
 * region. What survives finally turns undecided seam pixels into set ones.
 */
#include "fusion/masks/face_regions.h"

#include <algorithm>

#include "align/filters/block_texture.h"
#include "face/orientation.h"
#include "fusion/masks/blobs.h"
#include "runtime/numeric.h"

namespace zelvorin::fusion {
namespace {

constexpr int kRegionCapacity = 100;
constexpr uint8_t kFirstFaceValue = 121;
// The seam may reject this many pixels of a face and still be overruled.
constexpr int kToleratedRejections = 69;

// A face's sides come from the caller unchecked, so what is derived from them needs 64 bits.
ImageRect clipSides(int64_t left, int64_t top, int64_t right, int64_t bottom, ConstMask mask) {
  return clipTo({saturate<int32_t>(left), saturate<int32_t>(top), saturate<int32_t>(right), saturate<int32_t>(bottom)},
                mask.bounds());
}

// For an upright face with columns 100 to 200 and rows 100 to 220, the overhang is 40 and the
// slack 20. The band covers rows 110 up to but not including 180, and columns 60 up to 240, before
// clipping.
ImageRect eyeBand(const InclusiveRect& face, int32_t orientation, ConstMask mask) {
  const int64_t left = face.left;
  const int64_t top = face.top;
  const int64_t width = face.right - left;
  const int64_t height = face.bottom - top;
  const int64_t overhang = truncateTo<int64_t>(static_cast<double>(width) / 2.5);
  const int64_t slack = width / 5;
  const auto rowsOfFace = [&](int64_t from, int64_t to) {
    const int64_t right = std::min<int64_t>(face.right + overhang, mask.width - 1);
    return clipSides(left - overhang, top + from - slack, right, top + to + slack, mask);
  };
  // For a face lying on its side the same band is measured along the columns, and the overhang
  // goes to the top and bottom.
  const auto columnsOfFace = [&](int64_t from, int64_t to) {
    const int64_t bottom = std::min<int64_t>(face.bottom + overhang, mask.height - 1);
    return clipSides(left + from - slack, top - overhang, left + to + slack, bottom, mask);
  };
  switch (orientation) {
    case face::kUpright: return rowsOfFace(height / 4, height / 2);
    case face::kTopAtLeft: return columnsOfFace(width / 4, width / 2);
    case face::kTopAtRight: return columnsOfFace(width / 2, 3 * width / 4);
    case face::kUpsideDown: return rowsOfFace(height / 2, 3 * height / 4);
    // An unknown orientation takes the whole face, without overhang or slack.
    default: return clipSides(left, top, face.right, face.bottom, mask);
  }
}

Status weighLargestRegion(MemHandle mem, const BlobSet& set, const CropViews& views, Mask regions, float& weight) {
  // Without a region there is no largest one to dereference, and `weight` keeps the 0 that the
  // caller stored.
  if (set.count < 1) return Status::kOk;
  const BlobRecord* largest = std::max_element(
      set.blobs.begin(), set.blobs.end(), [](const BlobRecord& a, const BlobRecord& b) { return a.area < b.area; });
  return align::compareBlockTexture(mem, views.wider, views.narrower, grayImageOver(regions), largest->box, weight);
}

void dropFirstRegionIn(const ImageRect& box, ConstMask regions, BlobSet& set) {
  for (int y = box.top; y < box.bottom; ++y) {
    for (int x = box.left; x < box.right; ++x) {
      // The first set pixel, row by row, settles it: at most one region is dropped, even if the
      // box touches several.
      if (regions.at(x, y) != kMaskSet) continue;
      // Labels start at 1 and blobs at 0. The blob is only marked here, so the labels of the
      // others stay valid while further faces are handled.
      if (const int32_t label = set.labelAt(x, y); label > 0) set.blobs[label - 1].index = kDroppedBlob;
      return;
    }
  }
}

// True when the seam rejects the face.
bool reconcileFace(const InclusiveRect& face, Mask seam, ConstMask regions, BlobSet& set) {
  const ImageRect box = clipSides(face.left, face.top, face.right, face.bottom, seam);
  if (box.empty()) return false;
  const auto isFace = [](uint8_t region) { return region >= kFirstFaceValue; };
  const auto isRejected = [=](uint8_t region, uint8_t rough) { return isFace(region) & (rough == kMaskClear); };
  const int rejected = countPixels(regions.crop(box), isRejected, seam.crop(box));
  // With so few rejections the face wins, and the seam is set wherever the box holds any region
  // value, not just where it was rejected.
  if (rejected <= kToleratedRejections) {
    const auto overrule = [](uint8_t rough, uint8_t region) { return region != 0 ? kMaskSet : rough; };
    updatePixels(seam.crop(box), overrule, regions.crop(box));
    return false;
  }
  // More than a quarter must be rejected: of 300 face pixels, 75 keep the region and 76 drop it.
  if (4 * rejected <= countPixels(regions.crop(box), isFace)) return false;
  dropFirstRegionIn(box, regions, set);
  return true;
}

}  // namespace

FaceBlock mapFaceBlock(const FaceBlock& source, const ImageRect& shown, int width, int height) {
  // One scale, taken from the widths, serves both axes. `shown` must not have a width of 0. From
  // 1000 columns to 250 it is 0.25, so a side 200 past the origin lands at 50.
  const float scale = static_cast<float>(width) / static_cast<float>(shown.width());
  const auto map = [scale](int64_t side, int origin) { return truncateTo(static_cast<float>(side - origin) * scale); };
  FaceBlock mapped = source;
  for (InclusiveRect& face : mapped.faces()) {
    face = {std::max(map(face.left, shown.left), 0), std::max(map(face.top, shown.top), 0),
            std::min(map(face.right, shown.left), width - 1), std::min(map(face.bottom, shown.top), height - 1)};
  }
  return mapped;
}

void markFaceRegions(Mask mask, const FaceBlock& faces) {
  for (int i = 0; i < faces.count; ++i) {
    const ImageRect band = eyeBand(faces.rects[i], faces.codes[i], mask);
    if (band.empty()) continue;
    // Pixels in a band are first moved to the undecided value, so that the last step can tell them
    // from set pixels outside. Overlapping bands do no harm, since an undecided pixel stays
    // undecided.
    updatePixels(mask.crop(band), [](uint8_t pixel) { return pixel != kMaskClear ? kMaskUndecided : kMaskClear; });
  }
  updatePixels(mask, [](uint8_t pixel) { return setIf(pixel == kMaskUndecided); });
}

Status checkBlockAlignment(MemHandle mem, FaceBlock& faces, const CropViews& views, Mask seam, Mask regions,
                           float& weight) {
  weight = 0;
  BlobSet set = createBlobSet(mem, kRegionCapacity);
  Status status = labelBlobs(set, regions, Connectivity::kFour, kMaskSet);
  if (!failed(status)) status = weighLargestRegion(mem, set, views, regions, weight);
  // Written this way, the test also catches a weight that is not a number. It covers a failed
  // status too if the weight is still 0; faces and seam are then unchanged.
  if (!(weight > 0)) {
    fillPlane(regions, kMaskClear);
    return status;
  }

  // The caller's faces are replaced, so from here on they are in the seam's coordinates.
  faces = mapFaceBlock(faces, views.crop, seam.width, seam.height);
  bool anyRejected = false;
  // Each face is handled even after a rejection, as reconcileFace also edits the seam. `regions`
  // stays fixed during the loop, but a later face sees the seam as earlier ones left it.
  for (const InclusiveRect& face : faces.faces()) anyRejected |= reconcileFace(face, seam, regions, set);
  if (anyRejected) {
    compactBlobs(set);
    RETURN_IF_FAILED(labelsToMask(set, regions));
  }
  // This runs after `regions` has been rewritten, so a dropped region no longer promotes anything.
  // Seam pixels that are clear stay clear.
  const auto promote = [](uint8_t rough, uint8_t region) {
    return ((region != 0) & (rough == kMaskUndecided)) ? kMaskSet : rough;
  };
  updatePixels(seam, promote, regions);
  return Status::kOk;
}

}  // namespace zelvorin::fusion
