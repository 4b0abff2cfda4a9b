/*
 * Converts between interleaved pictures and two-plane camera frames, and resizes, crops and pastes
 * pictures. The way to a frame takes luma from each pixel and averages chroma over 2 x 2 blocks;
 * the way back spreads a chroma pair over its block, so fine colour detail does not survive the
 * round trip. Resizing works from weight tables made once per axis. Cropping is a paste at a
 * negative offset, so both share one copy loop.
 */
#include "sim/rig/picture.h"

#include <algorithm>
#include <cmath>

#include "runtime/numeric.h"

namespace zelvorin::sim {
namespace {

// Place of U within a chroma pair: NV12 stores U first, NV21 stores V first. V is then at 1 minus
// this.
int uOffset(uint32_t format) { return format == ZQ_COLOR_FMT_NV12 ? 0 : 1; }

// The source samples that make up one sample of a resized axis.
struct Taps {
  int first = 0;
  std::vector<float> weights;
};

// Each output sample covers a window of the source at least one sample wide and weights the
// samples by their overlap with it. Shrinking 4 to 2 gives output 0 the window 0 to 2 with weights
// 0.5 and 0.5; enlarging 2 to 4 gives output 1 the window 0.25 to 1.25 with weights 0.75 and 0.25.
std::vector<Taps> tapsOf(int from, int to) {
  const double scale = static_cast<double>(from) / to;
  const double halfWidth = std::max(scale, 1.0) / 2;
  std::vector<Taps> all(to);
  for (int i = 0; i < to; ++i) {
    const double low = std::max((i + 0.5) * scale - halfWidth, 0.0);
    const double high = std::min<double>((i + 0.5) * scale + halfWidth, from);
    all[i].first = floorTo(low);
    for (int k = all[i].first; k < high; ++k) {
      // Dividing by the width of the clipped window keeps the sum of the weights at 1 near the
      // ends, so borders do not darken.
      all[i].weights.push_back(static_cast<float>((std::min(high, k + 1.0) - std::max<double>(low, k)) / (high - low)));
    }
  }
  return all;
}

}  // namespace

Picture::Picture(int columns, int rows, int channelCount, uint8_t value)
    : width(columns),
      height(rows),
      channels(channelCount),
      bytes(static_cast<size_t>(columns) * rows * channelCount, value) {}

Frame::Frame(int width, int height, uint32_t format, int padding) {
  const int pitch = alignUp(width, 2) + padding;
  luma_.assign(static_cast<size_t>(pitch) * height, 0);
  // Chroma rows share the luma pitch, whose even width leaves room for the last pair of an
  // odd-sided frame. 128 is neutral chroma, which with luma 0 makes black.
  chroma_.assign(static_cast<size_t>(pitch) * std::max(height / 2, 1), 128);
  image_ = {format, width, height, {luma_.data(), chroma_.data()}, {pitch, pitch}};
}

Frame Frame::clone() const {
  Frame copy;
  copy.luma_ = luma_;
  copy.chroma_ = chroma_;
  copy.image_ = image_;
  // The copied image still points into the source's vectors, so both planes must be set to the
  // copy's own storage.
  copy.image_.plane[0] = copy.luma_.data();
  copy.image_.plane[1] = copy.chroma_.data();
  return copy;
}

Yuv yuvAt(const Picture& picture, int x, int y) {
  const uint8_t* pixel = picture.pixel(x, y);
  const float red = pixel[0];
  // The chroma of a gray picture stays at the default of 128.
  if (picture.channels < 3) return {red};
  const float green = pixel[1];
  const float blue = pixel[2];
  const float luma = 0.299f * red + 0.587f * green + 0.114f * blue;
  return {luma, 128 + (blue - luma) / 1.772f, 128 + (red - luma) / 1.402f};
}

void setChroma(const Frame& frame, int column, int row, const Yuv& colour) {
  uint8_t* pair = frame.chroma().row(row) + 2 * column;
  const int u = uOffset(frame.image().format);
  pair[u] = roundTo<uint8_t>(colour.u);
  pair[1 - u] = roundTo<uint8_t>(colour.v);
}

Frame toFrame(const Picture& picture, uint32_t format, int padding) {
  Frame frame(picture.width, picture.height, format, padding);
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) frame.luma().at(x, y) = roundTo<uint8_t>(yuvAt(picture, x, y).y);
  }
  for (int row = 0; row < picture.height / 2; ++row) {
    // An odd width still gets a pair for its last column, which the clamp averages with itself:
    // width 5 gives columns 0 to 2. An odd last row gets no chroma row.
    for (int column = 0; 2 * column < picture.width; ++column) {
      Yuv mean = {0, 0, 0};
      for (int corner = 0; corner < 4; ++corner) {
        const Yuv colour = yuvAt(picture, clampIndex(2 * column + corner % 2, picture.width), 2 * row + corner / 2);
        mean.u += colour.u / 4;
        mean.v += colour.v / 4;
      }
      setChroma(frame, column, row, mean);
    }
  }
  return frame;
}

Picture toPicture(const PlanarImage& image) {
  if (!isNv12OrNv21(image.format) || image.width < 2 || image.height < 2) return toPicture(image.luma());
  Picture picture(image.width, image.height);
  const int u = uOffset(image.format);
  for (int y = 0; y < image.height; ++y) {
    // An odd last row or column takes the chroma of the block before it: with height 5, row 4 uses
    // chroma row 1.
    const uint8_t* chroma = image.chroma().row(clampIndex(y / 2, image.height / 2));
    for (int x = 0; x < image.width; ++x) {
      const uint8_t* pair = chroma + 2 * clampIndex(x / 2, image.width / 2);
      const float luma = image.luma().at(x, y);
      const float red = luma + 1.402f * static_cast<float>(pair[1 - u] - 128);
      const float blue = luma + 1.772f * static_cast<float>(pair[u] - 128);
      uint8_t* pixel = picture.pixel(x, y);
      pixel[0] = roundTo<uint8_t>(red);
      // Solves the luma equation of yuvAt for green, using red and blue before they are rounded.
      pixel[1] = roundTo<uint8_t>((luma - 0.299f * red - 0.114f * blue) / 0.587f);
      pixel[2] = roundTo<uint8_t>(blue);
    }
  }
  return picture;
}

Picture toPicture(Plane<const uint8_t> gray) {
  Picture picture(gray.width, gray.height, 1);
  copyPlane(gray, picture.view());
  return picture;
}

Picture toGray(const Picture& picture) { return toPicture(toFrame(picture).luma()); }

Picture resized(const Picture& picture, int width, int height) {
  const std::vector<Taps> columns = tapsOf(picture.width, width);
  const std::vector<Taps> rows = tapsOf(picture.height, height);
  const int channels = picture.channels;
  Picture result(width, height, channels);
  // One output row at source width, already blended vertically. It stays in floats so that
  // rounding happens once, after the horizontal pass.
  std::vector<float> blended(static_cast<size_t>(picture.width) * channels);
  for (int y = 0; y < height; ++y) {
    std::fill(blended.begin(), blended.end(), 0.0f);
    const uint8_t* source = picture.pixel(0, rows[y].first);
    for (const float weight : rows[y].weights) {
      // Pictures have no padding, so the pointer runs on from the end of one source row into the
      // next.
      for (float& sum : blended) sum += weight * static_cast<float>(*source++);
    }
    for (int x = 0; x < width; ++x) {
      for (int channel = 0; channel < channels; ++channel) {
        float sum = 0;
        int column = columns[x].first;
        for (const float weight : columns[x].weights) sum += weight * blended[column++ * channels + channel];
        result.pixel(x, y)[channel] = roundTo<uint8_t>(sum);
      }
    }
  }
  return result;
}

Picture cropped(const Picture& picture, const ImageRect& rect) {
  Picture result(rect.width(), rect.height(), picture.channels);
  paste(picture, result, -rect.left, -rect.top);
  return result;
}

Picture evenSided(const Picture& picture) { return cropped(picture, {0, 0, picture.width & ~1, picture.height & ~1}); }

void paste(const Picture& picture, Picture& canvas, int left, int top) {
  const ImageRect area =
      clipTo({left, top, left + picture.width, top + picture.height}, {0, 0, canvas.width, canvas.height});
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) {
      const uint8_t* pixel = picture.pixel(x - left, y - top);
      // Clamping the channel index repeats the single value of a gray picture in each channel of a
      // colour canvas.
      for (int c = 0; c < canvas.channels; ++c) canvas.pixel(x, y)[c] = pixel[clampIndex(c, picture.channels)];
    }
  }
}

}  // namespace zelvorin::sim
