// Segments a face that earlier frames have shown, by cutting only the band around its last outline.
#pragma once

#include "facemask/core/face_list.h"
#include "facemask/ops/colour/cube_histograms.h"

namespace zelvorin::facemask {

// The levels of the histograms that the batch path keeps for a crop of this format.
constexpr int histogramLevelsFor(MaskFormat format) { return format == MaskFormat::kBgr ? 16 : 32; }

// Builds the face's seed in a new matrix and counts the colours inside and outside it, at the levels set in the record.
// Both are written on success only, and then belong to the caller.
MaskStatus seedAndCountHistograms(MemHandle mem, const FaceMaskImage* image, const FaceCropInfo* face,
                                  LabelCubeHistograms* histograms, MaskMatrix** seed);

// The crop is kPacked422, kBgr or kYcc, and both masks have its size. With a prior, the remembered histograms model the
// background and join the seed's for the face. Without one they are not read, and the seed stands in for the prior.
MaskStatus segmentFaceWithPrior(MemHandle mem, const FaceMaskImage* image, const FaceCropInfo* face,
                                const MaskMatrix* prior, const LabelCubeHistograms* remembered, MaskMatrix* mask);

}  // namespace zelvorin::facemask
