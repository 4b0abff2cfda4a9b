// One frame, from the caller's records to the engine and back.
#pragma once

#include <span>

#include "fusion/frame_front.h"
#include "zoom/handle.h"

namespace zelvorin::zoom {

// The body of MVN_ZLVRN_Process. The reference camera must be valid.
Status processRequest(Handle& handle, std::span<CallerImage* const, kCameraCount> in, FrameRects rects,
                      const FrameParam& param, CallerImage& out);

// Runs the engine with the calling thread on the phone's fast processors, and returns its status.
Status runEnginePinned(Handle& handle, const fusion::CameraImages& in, fusion::ZoomFrame& zoomFrame,
                       const fusion::FrameParamCopy& frameCopy, const PlanarImage& out);

}  // namespace zelvorin::zoom
