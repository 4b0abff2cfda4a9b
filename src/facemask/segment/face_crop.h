// From a face in the frame to a small crop around it, and from the crop's mask back.
#pragma once

#include <cstdint>

#include "facemask/core/image.h"
#include "facemask/core/matrix.h"

namespace zelvorin::facemask {

// A face's extent from ear to ear: its height when it lies on its side, else its width. kEmpty when that is not
// positive, kBadValue when the other extent is not.
MaskStatus measureFace(const ImageRect& rect, int64_t roll, int& size);

// The box around a face that also holds its forehead and neck, clamped to the last column and row. A roll within
// `tolerance` degrees of an axis counts as lying on it.
MaskStatus faceCropBox(const ImageRect* rect, int64_t roll, int imageWidth, int imageHeight, int tolerance,
                       ImageRect* box);

// The factor by which to shrink a crop box: enough to bring the face down to 65 pixels, the box to 300 x 300 and the
// image to the mask, which is smaller by `ratio`. But a face is never shrunk below 45 pixels and never enlarged.
// `weight` moves the aim for the face from 65 towards 300 pixels, in percent.
MaskStatus faceCropScale(const ImageRect* box, int faceSize, int64_t roll, float* scale, int weight, float ratio);

// Cuts the box out of the image and shrinks it. Planar frames come out as kPacked422. The crop needs freeMaskImage
// afterwards, also on failure.
MaskStatus cropFaceImage(MemHandle mem, const FaceMaskImage* image, const ImageRect* box, FaceMaskImage* crop,
                         float scale);

// Stretches a crop's mask over `box`, in the pixels of `mask`, and keeps the larger values. It picks samples at a step
// with `fractionBits` that the box's width sets for both axes. A box without width gets nothing.
void mergeScaledMask(const MaskMatrix& faceMask, const ImageRect& box, int fractionBits, Plane<uint8_t> mask);

}  // namespace zelvorin::facemask
