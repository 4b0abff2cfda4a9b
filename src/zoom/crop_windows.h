// From a requested view to the window that each sensor reads out. In this file a camera is `present` when its entry,
// its field of view in whole degrees, is above 0.
#pragma once

#include <cstdint>

#include "zoom/handle.h"

namespace zelvorin::zoom {

// How many times wider the wider camera sees; at least 1. A record with two focal lengths decides, and has missing
// current sizes filled in. Otherwise the fields of view do, unless the wider is at most 10 degrees or the narrower 0.
float fovRatio(calib::PairCaliRecord* record, float fovWider, float fovNarrower);

inline float fusionEngineFovRatio(calib::PairCaliRecord* record, float fovNarrower, float fovWider) {
  return fovRatio(record, fovWider, fovNarrower);
}
inline float engineSetFovRatio(calib::PairCaliRecord* record, int32_t degreesNarrower, int32_t degreesWider) {
  return fusionEngineFovRatio(record, static_cast<float>(degreesNarrower), static_cast<float>(degreesWider));
}

// Brings zooms that were measured on the reference camera onto the ultra-wide scale; only the entries of present
// cameras are written. kBadArgument for no such camera, kUnsupported when the ratios up to it multiply to less than 1.
Status zoomFactorChain(const PerCamera<float>& zooms, const PerPair<float>& ratios, const PerCamera<int32_t>& present,
                       int32_t referenceCamera, PerCamera<float>& out);
inline constexpr auto& fusionEngineZoomChain = zoomFactorChain;

// The zooms of a request and of the cameras' current crops. The reference camera must be valid.
Status measureZooms(const Handle& handle, FrameRects rects, fusion::ZoomFrame& zooms);

// Moves the window of one camera by minus (x, y) image pixels.
struct WindowShift {
  int32_t camera = 0;
  int32_t x = 0;
  int32_t y = 0;
};

// Writes the centred window and the zoom of each camera whose camZoom is above 0. Windows lie in the current image
// sizes of the pair records and start on even pixels. kUnsupported with fewer than two cameras present.
Status computeInputCropRois(const PerCamera<int32_t>& present, const PerPair<calib::PairCaliRecord>& pairs,
                            fusion::ZoomFrame zooms, const WindowShift& shift, CropRoiResult& result);
inline constexpr auto& fusionEngineCropRois = computeInputCropRois;

// Both of the above, into the handle's result area.
Status computeCropRoiOfRequest(Handle& handle, FrameRects rects, const WindowShift& shift);

// A rectangle of a camera's whole image, as seen from a centred part of it that is width x height.
CallerRect moveIntoCentredPart(const ImageSizeInfo& size, const CallerRect& rect, int32_t width, int32_t height);

// From active pixels to image pixels. kBadArgument, with nothing changed, when one of the sizes is 0.
Status convertShiftToImage(const ImageSizeInfo& size, int32_t& dx, int32_t& dy);

}  // namespace zelvorin::zoom
