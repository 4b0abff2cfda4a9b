// An average face, lifelike enough for the detector to find and for the face mask to segment.
#pragma once

#include "sim/rig/camera.h"

namespace zelvorin::sim {

// The square that the detector frames, turned counter-clockwise about its centre.
struct DrawnFace {
  int x = 0;
  int y = 0;
  int side = 0;
  double degrees = 0;

  InclusiveRect box() const { return {x - side / 2, y - side / 2, x - side / 2 + side - 1, y - side / 2 + side - 1}; }
};

// Draws the head and neck into a colour picture.
void drawFace(const DrawnFace& face, Picture& picture);

// A head that the camera sees as `face`, which must be upright.
Layer faceLayer(const DrawnFace& face, const Camera& camera, double depth);

}  // namespace zelvorin::sim
