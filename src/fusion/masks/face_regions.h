// What the seam does about faces, which should come from one camera and not be cut in two.
#pragma once

#include "fusion/frame.h"
#include "fusion/masks/mask.h"
#include "runtime/planar_image.h"

namespace zelvorin::fusion {

// The faces as seen in an image of width x height that shows `shown` of their own image. The ratio of the widths serves
// both axes. Each side is limited at its own edge only, so a face outside the image comes out inverted.
FaceBlock mapFaceBlock(const FaceBlock& source, const ImageRect& shown, int width, int height);

// Keeps of `mask` only what lies in a band across each face, at the height of the eyes. The faces are in the mask's
// coordinates. Pixels that were undecided stay too; all that stays becomes set.
void markFaceRegions(Mask mask, const FaceBlock& faces);

// The two cameras' views of the crop, at full resolution, and where that lies in the wider image.
struct CropViews {
  PlanarImage wider;
  PlanarImage narrower;
  ImageRect crop;
};

// Decides whether the faces may take the narrower camera's detail. `weight` becomes 1 when both views show the same
// texture in the largest of the `regions`; otherwise it becomes 0, the regions are cleared, and that is all.
//
// With weight 1 the faces are mapped into the masks' coordinates, in place. A face that the rough `seam` hardly
// rejects is set in it, the region of one that it largely rejects is removed, and what is undecided under the
// remaining regions becomes set.
Status checkBlockAlignment(MemHandle mem, FaceBlock& faces, const CropViews& views, Mask seam, Mask regions,
                           float& weight);

}  // namespace zelvorin::fusion
