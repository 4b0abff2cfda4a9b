#pragma once

#include <array>
#include <vector>

#include "include/zelvorin_fuse.h"
#include "sim/rig/picture.h"

namespace zelvorin::fuzz {

// An image as a caller describes it, however absurdly.
struct ImageShape {
  uint32_t format = ZLVRN_FORMAT_NV21;
  int width = 0;
  int height = 0;
  std::array<int, 3> padding = {};  // bytes after each row of a plane; negative for a pitch that is too short
  int missingPlane = -1;
};

// Each plane is a block of exactly the bytes that the record claims, so the sanitizer sees any step outside.
class CallerImage {
 public:
  explicit CallerImage(const ImageShape& shape);

  ::PlanarImage record();
  // The first `width` bytes of each row of plane 0; empty when it does not hold them.
  Plane<uint8_t> luma();
  // Shows the middle of `source` enlarged by `scale`, and mirrored beyond its edges.
  void show(const sim::Frame& source, double scale);

  bool samePixels(const CallerImage& other) const { return planes_ == other.planes_; }

 private:
  ImageShape shape_;
  std::array<int32_t, 3> pitches_ = {};
  std::array<std::vector<uint8_t>, 3> planes_;
};

}  // namespace zelvorin::fuzz
