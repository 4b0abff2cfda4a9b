// A debug overlay: the initial of a camera, drawn into a frame.
#pragma once

#include <cstdint>

#include "runtime/planar_image.h"

namespace zelvorin::fusion {

// Any other value draws U.
enum class CameraLetter : int32_t { kWide = 0, kTele = 1, kUltraWide = 2 };

// Draws a white letter, in a cell of 128 x 128, into the luma of an NV12, NV21 or three-plane image; other formats are
// left alone. The cell stands near the image's centre, moved up by `dy` and left by `dx`.
void drawCameraGlyph(const PlanarImage& image, int dy, int dx, CameraLetter letter);

}  // namespace zelvorin::fusion
