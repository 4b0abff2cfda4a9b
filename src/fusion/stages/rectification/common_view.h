// Which part of the wider image the narrower camera sees too.
#pragma once

#include <cstdint>

#include "calib/rectify/float_maps.h"
#include "runtime/status.h"

namespace zelvorin::fusion {

// Finds the rectangle, of the image's aspect and on even pixels, that spans what `maps` make of the outermost valid
// pixels. Maps and validity have one size. kUnsupported when no pixel is valid, or the rectangle is empty or leaves the
// image.
Status rectifiedValidRect(calib::ConstFloatMaps maps, Plane<const uint8_t> validity, calib::Size image,
                          ImageRect& rect);

// Picks the samples of `scaled` from the validity of the rectified view.
void scaleValidity(Plane<const uint8_t> rectified, float scaleX, float scaleY, Plane<uint8_t> scaled);

}  // namespace zelvorin::fusion
