// Conversions between B, G, R and full-range Y, Cb, Cr, in 15-bit fixed point.
#pragma once

#include <cstdint>

#include "facemask/core/image.h"

namespace zelvorin::facemask {

// Converts into an allocated image of the same size (else kBadValue). Besides equal formats it knows: kBgr to and from
// kYcc and kPacked422; every planar format to kPacked422; kPacked422, kNv21 and kNv12 to kYcc. Any other pair succeeds
// and writes nothing.
MaskStatus convertMaskImage(const FaceMaskImage* source, FaceMaskImage* destination);

// The same into a new image of `format`, which needs freeMaskImage afterwards, also on failure.
MaskStatus convertIntoNewImage(MemHandle mem, const FaceMaskImage& source, MaskFormat format, FaceMaskImage& converted);

// The kernels read only the planes and pitches of their records, and the size of the source. They convert whole
// chroma blocks, so a last column or row that fills no block is not written.

void bgrToYcc(const FaceMaskImage& source, const FaceMaskImage& destination);
void yccToBgr(const FaceMaskImage& source, const FaceMaskImage& destination);

void bgrToPacked422(const FaceMaskImage& source, const FaceMaskImage& destination);
// Works in place too, when the source starts the buffer of the destination.
void packed422ToBgr(const FaceMaskImage& source, const FaceMaskImage& destination);

void bgrToNv12(const FaceMaskImage& source, const FaceMaskImage& destination);
void nv12ToBgr(const FaceMaskImage& source, const FaceMaskImage& destination);
void bgrToNv21(const FaceMaskImage& source, const FaceMaskImage& destination);
void nv21ToBgr(const FaceMaskImage& source, const FaceMaskImage& destination);

void bgrToSemi422(const FaceMaskImage& source, const FaceMaskImage& destination);
void semi422ToBgr(const FaceMaskImage& source, const FaceMaskImage& destination);
void bgrToPlanar422(const FaceMaskImage& source, const FaceMaskImage& destination);

void bgrToPlanar420(const FaceMaskImage& source, const FaceMaskImage& destination);
void planar420ToBgr(const FaceMaskImage& source, const FaceMaskImage& destination);

void bgrToPlanar444(const FaceMaskImage& source, const FaceMaskImage& destination);
void planar444ToBgr(const FaceMaskImage& source, const FaceMaskImage& destination);

// Blocks of 16 bytes for 8 pixels: their luma, then the Cb of their four pairs, then the Cr.
void bgrToBlock422(const FaceMaskImage& source, const FaceMaskImage& destination);
void block422ToBgr(const FaceMaskImage& source, const FaceMaskImage& destination);

// From Y << 16 | Cb << 8 | Cr to R << 16 | G << 8 | B.
uint32_t yccToRgbPixel(uint32_t ycc);

// The luma of three-byte pixels in the order R, G, B.
void rgbToGray(const FaceMaskImage& source, const FaceMaskImage& destination);

}  // namespace zelvorin::facemask
