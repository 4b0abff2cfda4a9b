/*
 * Fills the record that tells a caller about a frame. importFrameParams copies in the inputs, the
 * wider camera in slot 0 and the narrower in slot 1, and leaves the result fields alone.
 * recordFailure later notes which step failed and hands the status back, so it can wrap a step's
 * return value.
 */
#include "fusion/metadata.h"

#include <algorithm>

#include "runtime/numeric.h"

namespace zelvorin::fusion {
namespace {

void importCamera(const CameraParams& camera, int slot, FusionMetaData& metaData) {
  metaData.param1And2[slot] = {camera.param1, camera.param2};
  metaData.param3And4[slot] = {camera.param3, camera.param4};
  metaData.param0[slot] = camera.param0;
  metaData.param5[slot] = camera.param5;
  metaData.param6[slot] = camera.param6;
  metaData.param7To9[slot].param8 = camera.param8;
  metaData.param7To9[slot].param7 = camera.param7;
  storeUnaligned(metaData.param7To9[slot].param9, camera.param9);

  FusionMetaData::FirstFaces& first = metaData.faces[slot];
  // The count is not limited to the four rectangles that fit. Entries beyond those copied keep
  // what they held before, so a reader must respect both limits.
  first.count = camera.faces.count;
  const auto faces = camera.faces.faces();
  std::copy_n(faces.begin(), std::min(faces.size(), first.rects.size()), first.rects.begin());
}

}  // namespace

const EngineVersion& fillKelpithVersionEngine() {
  static constexpr EngineVersion kVersion = {
      {1, 2, 12523, 29}, "Morvane_Kelpith_1.2.0.29", "01/26/2020", "The two-camera fusion engine of libzelvorin_fuse."};
  return kVersion;
}

void importFrameParams(const PairFrameHeader& header, const PairFrame& frame, const EngineVersion& version,
                       FusionMetaData& metaData) {
  importCamera(frame.wider, 0, metaData);
  importCamera(frame.narrower, 1, metaData);
  metaData.orientation = frame.orientation;
  metaData.cropRect = frame.wider.cropRect;
  metaData.header = header;
  metaData.engineVersion = version.numbers;
}

Status recordFailure(FusionMetaData& metaData, FrameOutcome step, Status status) {
  // A success leaves the outcome as it was, so an earlier failure is not wiped out.
  if (failed(status)) metaData.outcome = status == Status::kOutOfMemory ? FrameOutcome::kOutOfMemory : step;
  return status;
}

}  // namespace zelvorin::fusion
