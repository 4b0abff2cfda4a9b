// What the simulated cameras look at: flat layers that face the rig. Their pictures are laid out in view tangents,
// x / z and y / z as seen from the rig's origin, so a layer looks the same from there whatever its depth.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sim/rig/picture.h"

namespace zelvorin::sim {

// An endless picture.
class Surface {
 public:
  virtual ~Surface() = default;
  // The mean colour of the square of side `footprint` around (x, y).
  virtual Yuv sample(float x, float y, float footprint) const = 0;
};

// Overlapping rotated rectangles of grey 60 to 190 in all hues, some finely striped. They are 8 to 80 pixels long for
// a camera of focal length `focal` pixels, and the pattern does not repeat within `reach` tangents of the axis.
std::shared_ptr<const Surface> shapeSurface(uint32_t seed, double focal, double reach);

// A photograph centred on the axis, `width` tangents wide and mirrored beyond its edges.
std::shared_ptr<const Surface> photoSurface(Picture photo, double width);

// In view tangents.
struct Ellipse {
  double centreX = 0;
  double centreY = 0;
  double radiusX = 0;
  double radiusY = 0;
};

struct Layer {
  std::shared_ptr<const Surface> surface;
  double depth = 0;                     // millimetres
  std::optional<Ellipse> outline = {};  // none for a layer that fills the view
};

// Layers from the farthest to the nearest.
using Scene = std::vector<Layer>;

}  // namespace zelvorin::sim
