// The frames that are measured, and the proof that the library did the work on them.
#pragma once

#include "sim/phone/camera_session.h"

namespace zelvorin::bench {

enum class Work {
  kFusion,           // ratio 2 and zoom 1.6, with an object near the cameras
  kFusionWithFaces,  // the same with four faces
  kSingleCameraZoom,
};

// Whatever is not as it should be throws std::runtime_error.
class Workload {
 public:
  Workload(Work work, int width, int height);

  const sim::Phone& phone() const { return phone_; }
  void process(sim::CameraSession& session) const;
  // A frame that fails to fuse is quick, and its status is 0 all the same.
  void checkLastFrame(const sim::CameraSession& session) const;

 private:
  Work work_;
  sim::Phone phone_;
  sim::Shot shot_;
  sim::Frame out_;
};

}  // namespace zelvorin::bench
