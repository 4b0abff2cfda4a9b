// Rotations of 8-bit matrices. Angles are whole degrees, clockwise as seen. A holder's old matrix is freed and
// replaced, so a source may be its own destination.
#pragma once

#include <cstdint>

#include "facemask/core/matrix.h"

namespace zelvorin::facemask {

// How far the corner pixels of a turned box lie apart: one less than its size at angle 0.
MaskStatus rotatedExtents(int64_t width, int64_t height, int64_t degrees, int64_t* extentWidth, int64_t* extentHeight);

MaskStatus rotateMatrix90(MemHandle mem, const MaskMatrix* source, MaskMatrix** destination);
MaskStatus rotateMatrix180(MemHandle mem, const MaskMatrix* source, MaskMatrix** destination);
MaskStatus rotateMatrix270(MemHandle mem, const MaskMatrix* source, MaskMatrix** destination);

// Takes the nearest pixel, or 255 where there is none. The map has the source's size and two 32-bit channels: where
// each pixel went, or (0, 0).
MaskStatus rotateMatrixAngle(MemHandle mem, const MaskMatrix* source, int degrees, MaskMatrix** destination,
                             MaskMatrix** map);

// A quarter or half turn, which leaves the map alone, when the angle is less than `tolerance` from one.
MaskStatus rotateMatrix(MemHandle mem, const MaskMatrix* source, int64_t degrees, MaskMatrix** destination,
                        MaskMatrix** map, int64_t tolerance);

// Fetches every pixel from where the map says, which undoes rotateMatrixAngle, and then fills the pinholes in areas of
// 255 that the pixels lost in the rotation leave.
MaskStatus remapMatrixByMap(MemHandle mem, const MaskMatrix* map, const MaskMatrix* source, MaskMatrix** destination);

}  // namespace zelvorin::facemask
