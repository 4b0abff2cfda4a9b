// The rectification gives maps from its scaled view to the wider image. The stage needs the way back.
#pragma once

#include <cstdint>
#include <span>

#include "calib/rectify/float_maps.h"
#include "runtime/memory.h"

namespace zelvorin::fusion {

// The scaled view: the rectified one, shrunk across the baseline.
struct ScaledView {
  calib::ConstFloatMaps toWider;  // both pairs of maps and the validity have the view's size
  calib::ConstFloatMaps toNarrower;
  Plane<const uint8_t> validity;  // not 0 where the narrower camera sees
  float scaleX = 1;
  float scaleY = 1;
};

// For each pixel of the crop, resized to some size, its position in the scaled view. The map is smooth, so it is kept
// at every fourth pixel only.
class InverseMap {
 public:
  Status build(const ScaledView& view, const ImageRect& crop, calib::Size size);

  // Interpolates one row, which is as long as the size that the map was built for.
  void row(int y, std::span<calib::Point2f> positions) const;

 private:
  struct Node {
    calib::Point2f value;
    int count = 0;  // of the samples summed in `value` while the map is built
  };

  void splat(Plane<const calib::Point2f> landings, calib::Point2f scale, RowRange band);
  void averageAndFill(const ScaledView& view);
  calib::Point2f cornerFromNeighbours(const ScaledView& view) const;

  PlaneBuffer<Node> nodes_;
};

}  // namespace zelvorin::fusion
