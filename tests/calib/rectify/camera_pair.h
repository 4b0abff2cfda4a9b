/*
 * Places two simulated cameras side by side and turns their geometry into the calibration and
 * rectify context that tests start from. Both cameras are public, and block() reads them anew on
 * each call, so a test can turn or alter one before asking for a context. context() goes through
 * makeContext() and drops the status.
 */
#pragma once

#include "calib/rectify/context.h"
#include "runtime/numeric.h"
#include "sim/rig/camera.h"

namespace zelvorin::calib {

// Two simulated cameras. The narrower one stays at the rig's origin.
struct CameraPair {
  CameraPair(int width, int height) : narrower(width, height, 1.2 * width), wider(width, height, 0.8 * width) {
    wider.position = {12, 0, 0};
  }

  CaliBlock block() const {
    const auto toFloat = [](const sim::Vec3& v) { return Vec3f{float(v[0]), float(v[1]), float(v[2])}; };
    const auto negated = [](const sim::Vec3& v) { return sim::Vec3{-v[0], -v[1], -v[2]}; };
    const auto lens = [](const sim::Camera& c) {
      return LensTerms{float(c.k1), float(c.k2), 100.0f * c.width, 100.0f * c.height};
    };
    const auto intrinsics = [](const sim::Camera& c) {
      return Intrinsics{float(c.focal), float(c.focal), float(c.centre.x), float(c.centre.y)};
    };
    // The calibration maps points from the narrower camera's frame into the wider one's, so it
    // takes the inverse of the wider camera's pose. Unturned, its position of 12 becomes a
    // translation of {-12, 0, 0}.
    const sim::Vec3 rotation = negated(wider.rotation);
    return {toFloat(rotation),    toFloat(sim::rotate(rotation, negated(wider.position))),
            lens(narrower),       lens(wider),
            intrinsics(narrower), intrinsics(wider)};
  }

  // Ready for a pass, or null.
  OwnedRectifyContext context(int target, RectifyMode mode = RectifyMode::kPerFrame, int orientation = 0) const {
    OwnedRectifyContext result;
    (void)makeContext(target, result, mode, orientation);
    return result;
  }

  // The same, with the reason why there is none.
  Status makeContext(int target, OwnedRectifyContext& result, RectifyMode mode = RectifyMode::kPerFrame,
                     int orientation = 0) const {
    const CaliBlock calibration = block();
    RETURN_IF_FAILED(makeStereoRectifyContext(kHeap, {narrower.width, narrower.height}, {wider.width, wider.height},
                                              target, mode, orientation, &calibration, result));
    // A failure has already returned above, so there is a context to dereference here.
    setRectifyWorkSize(*result, orientation);
    return Status::kOk;
  }

  sim::Camera narrower;
  sim::Camera wider;
};

}  // namespace zelvorin::calib
