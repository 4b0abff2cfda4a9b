/*
 * Repairs face masks with the help of a second mask or of colour, and turns masks into trimaps.
 * transferPriorMask and recoverLostRegions line two masks up by their middles and read through
 * nearestPixel, so a shifted position off the mask takes the nearest edge pixel. The first returns
 * a new matrix that the caller then owns; the other mask functions write into a matrix they are
 * given.
 */
#include "facemask/variants/mask_corrections.h"

#include "facemask/core/colour_convert.h"
#include "facemask/ops/colour/colour_models.h"
#include "facemask/ops/components/components.h"
#include "facemask/ops/components/runs.h"
#include "facemask/ops/geometry/measures.h"
#include "facemask/ops/morphology/morphology.h"
#include "facemask/ops/pixels.h"
#include "runtime/numeric.h"

namespace zelvorin::facemask {
namespace {

uint8_t nearestPixel(const MaskMatrix& mask, int x, int y) {
  return mask.row(clampIndex(y, mask.height))[clampIndex(x, mask.width)];
}

// With a mask box of columns 10 to 110 and rows 20 to 120, a region needs fewer than 100 * 100 / 5
// = 2000 pixels. It may reach 4 columns past either side but must stay clear of the top and bottom
// rows.
bool isSmallAndWithin(const ComponentRecord& region, const InclusiveRect& box) {
  constexpr int kReachAside = 4;
  return box.left - kReachAside <= region.box.left && region.box.right <= box.right + kReachAside &&
         box.top < region.box.top && region.box.bottom < box.bottom &&
         region.count < int64_t{box.right - box.left} * (box.bottom - box.top) / 5;
}

}  // namespace

MaskMatrix* transferPriorMask(MemHandle mem, const ImageRect* face, const MaskMatrix* prior,
                              const MaskMatrix* current) {
  constexpr int kCoreDepth = 5;
  InclusiveRect box;
  OwnedMatrix moved(mem);
  if (face == nullptr || prior == nullptr || failed(maskBoundingBox(current, &box))) return nullptr;
  if (failed(moved.create(current->width, current->height))) return nullptr;
  const PixelSpread priorPixels = spreadOf(prior->plane(), [](int pixel) { return pixel != kBackground; });
  if (priorPixels.count == 0) return moved.release();

  // Only columns are shifted. A prior centred on column 120 and a box centred on 100 give 20, so
  // column 100 reads the prior's column 120.
  const int shift = priorPixels.centre().x - (box.left + box.right) / 2;
  forEachPixel({box.left, std::max(box.top, face->top), box.right, std::min(box.bottom, face->bottom)},
               [&](int x, int y) {
                 if (current->row(y)[x] != kFace) moved->row(y)[x] = nearestPixel(*prior, x + shift, y);
               });

  // The mask is of use without the undecided marks too.
  OwnedMatrix core(mem);
  if (failed(core.clone(*prior)) || failed(erodeMatrixCross(mem, core.get(), kCoreDepth))) return moved.release();
  forEachPixel(moved->bounds(), [&](int x, int y) {
    const bool uncovered = current->row(y)[x] == kBackground && moved->row(y)[x] == kBackground;
    // Inside the rectangle copied above, moved already holds what the core would add, as erosion
    // only takes pixels away. The new marks therefore fall outside it.
    if (uncovered && nearestPixel(*core, x + shift, y) == kFace) moved->row(y)[x] = kUndecided;
  });
  return moved.release();
}

MaskStatus recoverLostRegions(MemHandle mem, const MaskMatrix* reference, const MaskMatrix* mask) {
  constexpr int kMaxSliverPixels = 5;
  Point referenceCentre;
  Point centre;
  RETURN_IF_FAILED(valueCentroid(reference, kFace, &referenceCentre));
  RETURN_IF_FAILED(valueCentroid(mask, kFace, &centre));
  if (referenceCentre.x < 0 || centre.x < 0) return MaskStatus::kOk;

  OwnedMatrix lost(mem);
  RETURN_IF_FAILED(lost.create(mask->width, mask->height));
  const Point shift = referenceCentre - centre;
  forEachPixel(mask->bounds(), [&](int x, int y) {
    // Negative differences clamp to 0, so with masks of 0 and 255 only the pixels that the
    // reference alone has become 255.
    lost->row(y)[x] = clampToByte(nearestPixel(*reference, x + shift.x, y + shift.y) - mask->row(y)[x]);
  });
  // Slivers along a slightly misfitting outline have to go before labelling, or they could join
  // separate regions.
  RETURN_IF_FAILED(cutShortRuns(lost.get(), kMaxSliverPixels));
  MaskComponents regions(mem);
  RETURN_IF_FAILED(regions.label(*lost));

  InclusiveRect box;
  // Taken before any region is added, so that one addition does not widen the limits for the next.
  RETURN_IF_FAILED(maskBoundingBox(mask, &box));
  for (const ComponentRecord& region : regions.records()) {
    if (!isSmallAndWithin(region, box)) continue;
    forEachPixel(toExclusive(region.box), [&](int x, int y) {
      // Boxes of different regions can overlap, so a pixel is matched by the address of its
      // record. The loop must therefore hold references, not copies.
      if (regions.at(x, y) == &region) mask->row(y)[x] = kFace;
    });
  }
  return MaskStatus::kOk;
}

MaskStatus smoothMaskByColour(MemHandle mem, const MaskMatrix* image, const MaskMatrix* source,
                              const MaskMatrix* destination) {
  constexpr int kErosionRadius = 2;
  constexpr int kStrictInChroma = 2;
  if (image == nullptr || source == nullptr || destination == nullptr) return MaskStatus::kNullArgument;
  if (!sameSize(*image, *source) || !sameSize(*image, *destination)) return MaskStatus::kBadValue;
  OwnedMatrix ycc(mem);
  RETURN_IF_FAILED(ycc.create(image->width, image->height, 8, 3));
  bgrToYcc(maskImageOver(*image, MaskFormat::kBgr), maskImageOver(*ycc, MaskFormat::kYcc));
  copyPlane(source->plane(), destination->plane());
  // The rim goes first, so its colours have no part in the pruning.
  RETURN_IF_FAILED(erodeMatrixCross(mem, destination, kErosionRadius));
  return allowEmpty(pruneByColourBox(ycc.get(), destination, kStrictInChroma));
}

MaskStatus trimapFromDistance(MemHandle mem, const MaskMatrix* mask, int reach) {
  if (mask == nullptr) return MaskStatus::kNullArgument;
  OwnedMatrix distances(mem);
  RETURN_IF_FAILED(distances.create(mask->width, mask->height, 32));
  RETURN_IF_FAILED(signedCityBlockDistance(mask, distances.get(), kFace));
  forEachPixel(mask->bounds(), [&](int x, int y) {
    const int distance = distances->row<int32_t>(y)[x];
    // Distances are positive outside the region. With a reach of 3, a distance of 3 is undecided
    // and 4 is background; -3 is face and -2 undecided.
    mask->row(y)[x] = distance > reach ? kBackground : -distance >= reach ? kFace : kUndecided;
  });
  return MaskStatus::kOk;
}

MaskStatus allocBinPair16(MemHandle mem, BinPair16* bins) {
  if (bins == nullptr) return MaskStatus::kNullArgument;
  const auto cube = [mem] { return static_cast<int64_t*>(allocateBlock(mem, 16 * 16 * 16, sizeof(int64_t))); };
  *bins = {cube(), cube()};
  if (bins->face != nullptr && bins->background != nullptr) return MaskStatus::kOk;
  freeBinPair16(mem, bins);
  return MaskStatus::kOutOfMemory;
}

void freeBinPair16(MemHandle mem, BinPair16* bins) {
  if (bins == nullptr) return;
  // Each pointer is nulled as its block is handed back, so a second call frees no block twice.
  freeBlock(mem, std::exchange(bins->face, nullptr));
  freeBlock(mem, std::exchange(bins->background, nullptr));
}

}  // namespace zelvorin::facemask
