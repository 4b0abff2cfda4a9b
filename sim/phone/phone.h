// A three-camera phone, and what its camera service hands the library. Only the public records are used here.
#pragma once

#include <array>
#include <vector>

#include "include/zelvorin_fuse.h"
#include "sim/rig/calibration_blob.h"
#include "sim/rig/camera.h"

namespace zelvorin::sim {

// The value is the index of the pair's wider camera.
enum class Pair { kUltraWideAndWide = ZLVRN_CAMERA_ULTRA_WIDE, kWideAndTele = ZLVRN_CAMERA_WIDE };

struct Phone {
  // Three flawless cameras of one size in a row, 10 mm apart, the wide one at the origin with a 65 degree view. Give
  // them their flaws before calibrating.
  Phone(int width, int height, double wideToTele = 2, double ultraWideToWide = 2);

  Camera& wider(Pair pair) { return cameras[static_cast<int>(pair)]; }
  const Camera& wider(Pair pair) const { return cameras[static_cast<int>(pair)]; }
  Camera& narrower(Pair pair) { return cameras[static_cast<int>(pair) + 1]; }
  const Camera& narrower(Pair pair) const { return cameras[static_cast<int>(pair) + 1]; }
  double ratio(Pair pair) const { return narrower(pair).focal / wider(pair).focal; }

  std::array<Camera, 3> cameras;  // ultra-wide, wide, tele
};

// What MVN_ZLVRN_Init and MVN_ZLVRN_SetImageSize need to know of a phone. The wide camera is the reference.
struct FactoryData {
  explicit FactoryData(const Phone& phone);

  // It points into this record.
  InitParam initParam() const;

  std::array<CalibrationBlob, 3> blobs;
  std::array<ImageSizeInfo, 3> sizes;
  std::array<float, 3> fieldsOfView;
};

// The centred view of a zoom in a camera's pixels, corners inclusive.
::ImageRect viewOfZoom(int wholeWidth, int wholeHeight, double zoom);
inline ::ImageRect viewOfZoom(const Camera& camera, double zoom) {
  return viewOfZoom(camera.width, camera.height, zoom);
}

::PlanarImage recordOf(const Frame& frame);

// A wall of shapes sized for the pair's narrower camera, three metres away.
Scene wallScene(const Phone& phone, Pair pair, uint32_t seed = 1);

// Adds an object right of the centre, so near that the pair sees it displaced against the wall by about 1.2 % of the
// narrower camera's width. It has shapes of its own unless a surface is given.
void addNearObject(Scene& scene, const Phone& phone, Pair pair, std::shared_ptr<const Surface> surface = nullptr);

// The inputs of one call of MVN_ZLVRN_Process.
struct Shot {
  // Everything but the images, for a zoom measured on the pair's wider camera. Each camera of the pair crops as close
  // to it as it can; the third is off.
  Shot(const Phone& phone, Pair shotPair, double zoom);
  // The same, with the images that the pair takes of a scene.
  Shot(const Phone& phone, Pair shotPair, double zoom, const Scene& scene);

  Frame& wider() { return frames[static_cast<int>(pair)]; }
  const Frame& wider() const { return frames[static_cast<int>(pair)]; }
  Frame& narrower() { return frames[static_cast<int>(pair) + 1]; }
  const Frame& narrower() const { return frames[static_cast<int>(pair) + 1]; }

  Pair pair;
  Camera view;                  // the wider camera as it is cropped: what a fused frame shows
  std::array<Frame, 3> frames;  // empty for a camera that is off
  std::array<::ImageRect, 4> rects = {};
  FrameParam param = {};
  std::vector<::FaceRect> faces;  // in the wider camera's image
};

}  // namespace zelvorin::sim
