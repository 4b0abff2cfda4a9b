// Segments a face from its outline and the skin-colour table, without a graph cut.
#pragma once

#include <cstdint>

#include "facemask/core/face_list.h"
#include "facemask/core/image.h"
#include "facemask/ops/region/region_mask.h"

namespace zelvorin::facemask {

// Squared distances between Y, Cb, Cr colours that weigh Cr most and luma hardly at all.
int64_t seedColourDistance(Colour colour, uint32_t packedReference);
int64_t floodColourDistance(Colour colour, Colour reference);

// Lowers the mask's pixels in a rectangle towards their colour's entry in the table, by `weight` / 256 of the way. The
// image is kYccForLut and has the mask's size.
MaskStatus refineByColourLut(const FaceMaskImage* image, const ImageRect& rect, uint8_t weight, const RegionMask* mask);

// Replaces the mask, which has the size of the crop, by a soft face region: the inside of the outline, and the skin
// around it that a flood from skin-coloured seeds reaches. The face's points run around it; the first seven follow the
// jaw from ear to ear. After kNoColourSample or kBadSamplingStep the mask holds the inside alone.
MaskStatus segmentFaceLut(MemHandle mem, const FaceMaskImage* image, const FaceCropInfo* face, const RegionMask* mask);

}  // namespace zelvorin::facemask
