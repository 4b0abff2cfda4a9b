/*
 * Compares the aligned images in two ways: prepareFusionImages writes the first difference mask
 * before it returns, while runDetailDiffWorker only starts the detail comparison, whose result
 * must not be read until detailWorker is joined.
 */
#include "fusion/stages/first_differences.h"

#include "fusion/masks/detail_filter.h"
#include "fusion/masks/difference_maps.h"

namespace zelvorin::fusion {
namespace {

constexpr int kDifferenceRadius = 1;
constexpr int kDetailWindowRows = 5;

void detailDiffThreadMain(Plane<const uint8_t> wider, Plane<const uint8_t> narrower, Mask out) {
  detailDiffMapParallel(wider, narrower, kDetailWindowRows, out);
}

}  // namespace

Status prepareFusionImages(MemHandle mem, const PlanarImage& reference, const PlanarImage& aligned,
                           const PlanarImage& diffMask) {
  PlaneBuffer<uint8_t> referenceDetail(mem);
  PlaneBuffer<uint8_t> alignedDetail(mem);
  // Both copies take the reference's size, so the aligned image must have that size too.
  RETURN_IF_FAILED(referenceDetail.allocate(reference.width, reference.height));
  RETURN_IF_FAILED(alignedDetail.allocate(reference.width, reference.height));
  RETURN_IF_FAILED(bandFilterParallel4(mem, reference.luma(), referenceDetail.view()));
  RETURN_IF_FAILED(bandFilterParallel4(mem, aligned.luma(), alignedDetail.view()));
  return runBandsParallel4(kHeap, referenceDetail.view(), alignedDetail.view(), diffMask.luma(), kDifferenceRadius);
}

void runDetailDiffWorker(FusionEngine& engine, const PlanarImage& outView, const PlanarImage& cropImage) {
  const Mask out = engine.detailDiffHalf->luma();
  // Must come before the start, or it would race with the worker. Pixels that the worker does not
  // write then count as equal.
  fillPlane(out, kEqualDetail);
  engine.detailWorker.start(
      [wider = outView.luma(), narrower = cropImage.luma(), out] { detailDiffThreadMain(wider, narrower, out); });
}

}  // namespace zelvorin::fusion
