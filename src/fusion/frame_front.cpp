#include "fusion/frame_front.h"

#include <cmath>
#include <numeric>

#include "align/resize/digital_zoom.h"
#include "align/resize/halve.h"
#include "fusion/fuse_frame.h"
#include "fusion/zoom_segments.h"

namespace zelvorin::fusion {
namespace {

// Above this ratio the calibration alone no longer lines the cameras up, and is refined from the images.
constexpr double kHighZoomRatio = 3.8;

enum class FrameSource { kWiderAlone, kNarrowerAlone, kFused };

PairFrameHeader headerOf(Pair pair, const ZoomFrame& zooms) {
  const float zoom = pair == kWideTele ? zooms.mainZoom / zooms.fovRatios[kUltraWideWide] : zooms.mainZoom;
  const PairCameras cameras = pairCameras[pair];
  return {zooms.fovRatios[pair], zoom, zoom, zooms.camZoom[cameras.wider], zooms.camZoom[cameras.narrower]};
}

// Keeps five decimals of each zoom. False unless everything is finite.
bool truncateZooms(PairFrameHeader& header) {
  constexpr float kFiveDecimals = 100000;
  bool finite = std::isfinite(header.ratio);
  for (float* zoom : {&header.zoom, &header.zoomFallback, &header.widerZoom, &header.narrowerZoom}) {
    *zoom = std::trunc(*zoom * kFiveDecimals) / kFiveDecimals;
    finite = finite && std::isfinite(*zoom);
  }
  return finite;
}

FrameSource chooseSource(const PairFrameHeader& header, const PlanarImage* wider, const PlanarImage* narrower,
                         const PlanarImage& out) {
  if (wider == nullptr) return FrameSource::kNarrowerAlone;
  if (narrower == nullptr) return FrameSource::kWiderAlone;

  // Fusion pays once the narrower camera covers this share of each side of the view.
  const double leastCover = header.ratio < 3 ? 0.7 : 0.4;
  const float zoom = header.zoom;
  if (zoom < 0.5f || (zoom >= 1 && zoom < leastCover * header.ratio)) return FrameSource::kWiderAlone;
  if (zoom >= header.ratio) return FrameSource::kNarrowerAlone;
  // A fused frame is built on a copy of the wider image.
  return sameSize(*wider, out) && wider->format == out.format ? FrameSource::kFused : FrameSource::kWiderAlone;
}

Status showOneCamera(MemHandle mem, const PlanarImage& image, float zoomOfImage, float zoom, const PlanarImage& out) {
  if (image.format != out.format) return Status::kBadArgument;
  // An output of another width gets the whole image, whatever the zoom.
  if (image.width != out.width) return align::downscaleByHalving(mem, image, out);
  return align::centredDigitalZoom(mem, image, out, zoomOfImage, zoom);
}

void initializeOnFirstFusion(FusionEngine& engine) {
  if (engine.initialized) return;
  engine.frameClass = kTextured;
  engine.parallaxLevel = kModerateParallax;
  std::iota(engine.lutRef.begin(), engine.lutRef.end(), uint8_t{0});
  engine.lutAux = engine.lutRef;
  engine.initialized = true;
}

Status prepareAndFuse(FusionEngine& engine, const PlanarImage& wider, const PlanarImage& narrower,
                      const PairFrame& frame, const PlanarImage& out) {
  engine.baseWeight = 1;
  initializeOnFirstFusion(engine);
  // Classifying and allocating can only run out of memory.
  FusionMetaData& metaData = engine.metaData;
  RETURN_IF_FAILED(
      recordFailure(metaData, FrameOutcome::kOutOfMemory, classifyFrame(engine.mem, narrower, engine.frameClass)));

  Status status =
      recordFailure(metaData, FrameOutcome::kOutOfMemory, createEngineImages(engine, narrower.width, narrower.height));
  if (!failed(status)) status = fuseFrame(engine, wider, narrower, engine.header, frame, out);
  freeEngineImages(engine);
  return status;
}

}  // namespace

Status fusionEngineProcess(FusionEngine& engine, const PerPair<calib::PairCaliRecord>& pairs, const CameraImages& in,
                           const PerCamera<int32_t>& present, ZoomFrame& zoomFrame, const FrameParamCopy& frameCopy,
                           const PlanarImage& out) {
  // One camera's, until a failed digital zoom, a failed step of a fusion or a fused frame says otherwise.
  engine.metaData.outcome = FrameOutcome::kOneCamera;
  const int cameraCount = countPresent(present);
  if (cameraCount < 2) return Status::kUnsupported;

  Pair pair = kUltraWideWide;
  if (cameraCount == kCameraCount) {
    if (in[kWide] == nullptr || (in[kTele] == nullptr && in[kUltraWide] == nullptr)) return Status::kBadArgument;
    if (in[kTele] != nullptr) pair = kWideTele;
    engine.pairIndex = pair == kWideTele ? 1 : 0;
  }
  engine.metaData.pairIndex = engine.pairIndex;

  zoomFrame.mainZoom =
      mapZoomToSegment(cameraCount, zoomFrame.fovRatios, zoomFrame.mappedFovRatios, zoomFrame.mainZoom);
  const auto [narrower, wider] = pairCameras[pair];
  const PairFrame frame = {frameCopy.camera[wider], frameCopy.camera[narrower], frameCopy.orientation};
  return processFrame(engine, pairs[pair], in[wider], in[narrower], headerOf(pair, zoomFrame), frame, out);
}

Status processFrame(FusionEngine& engine, const calib::PairCaliRecord& cali, const PlanarImage* wider,
                    const PlanarImage* narrower, const PairFrameHeader& header, const PairFrame& frame,
                    const PlanarImage& out) {
  PairFrameHeader& zooms = engine.header = header;
  if (!truncateZooms(zooms)) return Status::kBadArgument;
  if (zooms.ratio > kHighZoomRatio) engine.highZoom = true;
  importFrameParams(zooms, frame, fillKelpithVersionEngine(), engine.metaData);
  if (wider == nullptr && narrower == nullptr) return Status::kBadArgument;

  const BlockCache::Scope warmMemory(&engine.blocks);
  const ThreadCache::Scope warmThreads(&engine.threads);
  // When a digital zoom fails, the wide image stands in: still one camera's, unless memory ran out.
  FusionMetaData& metaData = engine.metaData;
  switch (chooseSource(zooms, wider, narrower, out)) {
    case FrameSource::kWiderAlone:
      return recordFailure(metaData, FrameOutcome::kOneCamera,
                           showOneCamera(engine.mem, *wider, zooms.widerZoom, zooms.zoom, out));
    case FrameSource::kNarrowerAlone:
      return recordFailure(
          metaData, FrameOutcome::kOneCamera,
          showOneCamera(engine.mem, *narrower, zooms.ratio * zooms.narrowerZoom, zooms.zoomFallback, out));
    case FrameSource::kFused: break;
  }
  engine.caliCopy = cali;
  const Status status = prepareAndFuse(engine, *wider, *narrower, frame, out);
  // Such a pair gets no further than the rectification: it is never meant to be fused, so it reads as one camera even
  // where the rectification ran out of memory first.
  if (failed(status) && !cali.hasFocalLengths()) metaData.outcome = FrameOutcome::kOneCamera;
  return status;
}

}  // namespace zelvorin::fusion
