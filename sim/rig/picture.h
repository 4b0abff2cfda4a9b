// Pictures as files hold them, frames as cameras deliver them, and the way between the two.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/planar_image.h"

namespace zelvorin::sim {

// Interleaved bytes without padding: gray with one channel, R, G, B with three.
struct Picture {
  Picture() = default;
  Picture(int columns, int rows, int channelCount = 3, uint8_t value = 0);

  uint8_t* pixel(int x, int y) { return bytes.data() + (static_cast<size_t>(y) * width + x) * channels; }
  const uint8_t* pixel(int x, int y) const { return const_cast<Picture*>(this)->pixel(x, y); }
  // width * channels wide.
  Plane<uint8_t> view() { return {bytes.data(), width * channels, height}; }
  Plane<const uint8_t> view() const { return {bytes.data(), width * channels, height}; }

  int width = 0;
  int height = 0;
  int channels = 0;
  std::vector<uint8_t> bytes;
};

// An NV21 or NV12 image that owns its pixels. Its two planes are separate blocks with `padding` bytes after each row.
class Frame {
 public:
  Frame() = default;
  // A black frame.
  Frame(int width, int height, uint32_t format = ZQ_COLOR_FMT_NV21, int padding = 0);
  Frame(Frame&&) = default;
  Frame& operator=(Frame&&) = default;

  Frame clone() const;
  const PlanarImage& image() const { return image_; }
  Plane<uint8_t> luma() const { return image_.luma(); }
  Plane<uint8_t> chroma() const { return image_.chroma(); }

 private:
  PlanarImage image_;
  std::vector<uint8_t> luma_;
  std::vector<uint8_t> chroma_;
};

// Full-range luma and chroma, 0 to 255.
struct Yuv {
  float y = 0;
  float u = 128;
  float v = 128;
};

Yuv yuvAt(const Picture& picture, int x, int y);
// Writes the chroma of the 2 x 2 pixels from (2 * column, 2 * row).
void setChroma(const Frame& frame, int column, int row, const Yuv& colour);

Frame toFrame(const Picture& picture, uint32_t format = ZQ_COLOR_FMT_NV21, int padding = 0);
// The colours of an NV21 or NV12 image; the luma of any other.
Picture toPicture(const PlanarImage& image);
Picture toPicture(Plane<const uint8_t> gray);
Picture toGray(const Picture& picture);

// Averages over areas when shrinking, and interpolates when enlarging.
Picture resized(const Picture& picture, int width, int height);
// The rectangle must lie inside the picture.
Picture cropped(const Picture& picture, const ImageRect& rect);
// Without the last column or row where there is an odd number, since frames have even sides.
Picture evenSided(const Picture& picture);
// Copies what fits. A gray picture may go on a colour one.
void paste(const Picture& picture, Picture& canvas, int left, int top);

}  // namespace zelvorin::sim
