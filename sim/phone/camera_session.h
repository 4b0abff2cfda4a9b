#pragma once

#include "sim/phone/phone.h"

namespace zelvorin::sim {

// Owns a handle of the library, set up for a phone. The program must link the library.
class CameraSession {
 public:
  explicit CameraSession(const Phone& phone) : CameraSession(FactoryData(phone)) {}
  explicit CameraSession(const FactoryData& data) {
    const InitParam param = data.initParam();
    status_ = MVN_ZLVRN_Init(&handle_, &param);
    if (status_ == ZLVRN_OK) status_ = MVN_ZLVRN_SetImageSize(handle_, data.sizes.data(), ZLVRN_ZOOM_MODE_PER_CAMERA);
  }
  CameraSession(const CameraSession&) = delete;
  CameraSession& operator=(const CameraSession&) = delete;
  ~CameraSession() { MVN_ZLVRN_Uninit(&handle_); }

  // Of the set-up.
  int32_t status() const { return status_; }
  ZoomFusionHandle* handle() const { return handle_; }

  int32_t process(const Shot& shot, const Frame& out) {
    ::PlanarImage images[3] = {recordOf(shot.frames[0]), recordOf(shot.frames[1]), recordOf(shot.frames[2])};
    ::PlanarImage* const in[3] = {&images[0], &images[1], &images[2]};
    FrameParam param = shot.param;
    param.camera[static_cast<int>(shot.pair)].faces = shot.faces.data();
    param.camera[static_cast<int>(shot.pair)].faceCount = static_cast<int32_t>(shot.faces.size());
    ::PlanarImage record = recordOf(out);
    return MVN_ZLVRN_Process(handle_, in, shot.rects.data(), &param, &record);
  }

  const FusionMetaData& metaData() const {
    void* data = nullptr;
    uint32_t size = 0;
    MVN_ZLVRN_GetMetaData(handle_, &data, &size);
    return *static_cast<const FusionMetaData*>(data);
  }

  // Whether the last frame is a fused one.
  bool fused() const { return metaData().outcome == ZLVRN_FRAME_FUSED; }
  // How much of the overlap the last frame took from the narrower camera; 0 unless it is fused.
  int coveragePercent() const { return fused() ? metaData().maskCoverage % 1000 : 0; }

 private:
  ZoomFusionHandle* handle_ = nullptr;
  int32_t status_;
};

// A black frame of the size and layout of the shot's wider image.
inline Frame outputFor(const Shot& shot) {
  return {shot.view.width, shot.view.height, shot.view.format, shot.view.rowPadding};
}

}  // namespace zelvorin::sim
