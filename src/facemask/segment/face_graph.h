// Labels the pixels of a face crop by a minimum cut. The source stands for face and the sink for background, and the
// ties between neighbours weaken with their difference in colour, so that the cut follows edges.
//
// Every matrix has the size of the image (else kBadValue). The output is written only on success, with 255 and 0.
#pragma once

#include "facemask/core/matrix.h"
#include "facemask/ops/colour/cube_histograms.h"

namespace zelvorin::facemask {

// Cuts a whole kPacked422 or kBgr crop by the colours of `prior`, which gives each pixel's likelihood of face and may
// also be the output. `distance` holds the signed distances to a shape prior, positive outside it, as int32; null
// means that there is none.
//
// kDegenerate for a kPacked422 crop with an empty prior, kGraphTooLarge above 81910 pixels.
MaskStatus buildFaceGraph(MemHandle mem, const FaceMaskImage* image, const MaskMatrix* prior, MaskMatrix* output,
                          const MaskMatrix* distance);

// Decides the kUndecided pixels of a trimap by two colour histograms. The image is kBgr, kYcc or, with histograms of 32
// levels, kPacked422.
MaskStatus buildTrimapGraph(MemHandle mem, const FaceMaskImage* image, const MaskMatrix* trimap,
                            const LabelCubeHistograms* histograms, MaskMatrix* output);

}  // namespace zelvorin::facemask
