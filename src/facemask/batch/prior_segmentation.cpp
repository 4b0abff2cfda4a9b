/*
 * Cuts a face out of a crop with a graph built from colour counts and a trimap. A seed made from
 * the face separates the pixels whose colours are counted as face and as background. Without a
 * prior the seed then serves as the trimap itself; with one, the prior takes its place and the
 * remembered counts join in. A band is marked on the trimap before the graph is built, and the
 * resulting mask is refined.
 */
#include "facemask/batch/prior_segmentation.h"

#include "facemask/batch/trimap.h"
#include "facemask/ops/components/refine.h"
#include "facemask/segment/face_graph.h"
#include "facemask/segment/seed.h"

namespace zelvorin::facemask {
namespace {

// What lies outside the seed is partly face, so only the remembered background is of use.
MaskStatus joinRemembered(const LabelCubeHistograms* remembered, LabelCubeHistograms& colours) {
  if (remembered == nullptr || remembered->faceBins == nullptr || remembered->backgroundBins == nullptr) {
    return MaskStatus::kNullArgument;
  }
  // A bin stands for the same colours in both sets only if the levels agree, and the loop below
  // takes its length from one of them.
  if (remembered->levels != colours.levels) return MaskStatus::kBadValue;
  for (int64_t bin = 0; bin < colours.size(); ++bin) colours.faceBins[bin] += remembered->faceBins[bin];
  colours.faceCount += remembered->faceCount;
  // The background is replaced, not added to: 900 counted and 400 remembered leave 400, while 30
  // and 50 face pixels make 80.
  std::copy_n(remembered->backgroundBins, colours.size(), colours.backgroundBins);
  colours.backgroundCount = remembered->backgroundCount;
  return MaskStatus::kOk;
}

}  // namespace

MaskStatus seedAndCountHistograms(MemHandle mem, const FaceMaskImage* image, const FaceCropInfo* face,
                                  LabelCubeHistograms* histograms, MaskMatrix** seed) {
  if (image == nullptr || face == nullptr || histograms == nullptr || seed == nullptr) return MaskStatus::kNullArgument;
  OwnedMatrix built(mem);
  RETURN_IF_FAILED(built.create(image->width, image->height));
  RETURN_IF_FAILED(buildFaceSeed(image, face, built.get()));
  RETURN_IF_FAILED(countCubeHistogramsByLabel(mem, image, built.get(), kFace, kBackground, histograms));
  *seed = built.release();
  return MaskStatus::kOk;
}

MaskStatus segmentFaceWithPrior(MemHandle mem, const FaceMaskImage* image, const FaceCropInfo* face,
                                const MaskMatrix* prior, const LabelCubeHistograms* remembered, MaskMatrix* mask) {
  if (image == nullptr || face == nullptr || mask == nullptr) return MaskStatus::kNullArgument;
  if (face->landmarkCount > 0 && face->points == nullptr) return MaskStatus::kBadValue;
  clearMaskMatrix(*mask);

  OwnedLabelCubeHistograms colours(mem);
  colours->levels = histogramLevelsFor(image->format);
  OwnedMatrix trimap(mem);
  RETURN_IF_FAILED(seedAndCountHistograms(mem, image, face, colours.get(), trimap.holder()));
  if (prior != nullptr) {
    RETURN_IF_FAILED(joinRemembered(remembered, *colours));
    // The seed has done its work once its colours are counted, so the prior can overwrite it. The
    // band must be marked after this, or it would follow the seed's outline.
    RETURN_IF_FAILED(trimap.clone(*prior));
  }
  RETURN_IF_FAILED(markTrimapBand(mem, trimap.get()));
  RETURN_IF_FAILED(buildTrimapGraph(mem, image, trimap.get(), colours.get(), mask));
  return refineFaceMask(mem, mask, PieceSelection::kWithinFace, landmarkSetOf(*face), face);
}

}  // namespace zelvorin::facemask
