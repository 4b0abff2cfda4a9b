// The engine's front: which two cameras make the frame, and whether they are fused or one of them is enlarged.
#pragma once

#include "fusion/engine.h"

namespace zelvorin::fusion {

// Null for a camera that is off.
using CameraImages = PerCamera<const PlanarImage*>;

// Picks the pair, maps zoomFrame.mainZoom in place onto the real ratios and runs processFrame. `present` is above 0 for
// each camera that exists. kUnsupported with fewer than two of them, kBadArgument when the images make no pair.
// Whatever the result, the metadata's outcome tells what became of the frame.
Status fusionEngineProcess(FusionEngine& engine, const PerPair<calib::PairCaliRecord>& pairs, const CameraImages& in,
                           const PerCamera<int32_t>& present, ZoomFrame& zoomFrame, const FrameParamCopy& frameCopy,
                           const PlanarImage& out);

// Records the metadata and writes `out`, which holds nothing of use after a failure. One of the two images may be null.
// kBadArgument when both are, or a zoom is not finite; else the status of the scaler or of the fusion.
Status processFrame(FusionEngine& engine, const calib::PairCaliRecord& cali, const PlanarImage* wider,
                    const PlanarImage* narrower, const PairFrameHeader& header, const PairFrame& frame,
                    const PlanarImage& out);

}  // namespace zelvorin::fusion
