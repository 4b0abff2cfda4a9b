// The simulated phone, driven through the exported functions alone. Unlike sim::CameraSession it leaves every argument
// open to be spoilt, and its sensors are larger than its images, which keeps active and image pixels apart.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <ostream>

#include "sim/phone/phone.h"

bool operator==(const ImageRect& a, const ImageRect& b);
std::ostream& operator<<(std::ostream& stream, const ImageRect& rect);

namespace zelvorin::test {

using Rect = ::ImageRect;
using Image = ::PlanarImage;

constexpr int kUltraWide = ZLVRN_CAMERA_ULTRA_WIDE;
constexpr int kWide = ZLVRN_CAMERA_WIDE;
constexpr int kTele = ZLVRN_CAMERA_TELE;

// Every sensor has this active array.
constexpr int kActiveWidth = 4000;
constexpr int kActiveHeight = 3000;

// The centred part of the active array that a zoom shows, corners inclusive.
Rect viewAt(double zoom);

// The arguments of one MVN_ZLVRN_Process.
struct Shot {
  // Makes `frame` what a camera delivers at a zoom of its own.
  void deliver(int camera, sim::Frame frame, double zoom = 1);
  void setOutput(sim::Frame frame);
  int32_t process(ZoomFusionHandle* handle);

  std::array<sim::Frame, 3> frames;
  std::array<Image, 3> images = {};  // a camera that is off has no planes
  std::array<Rect, 4> rects = {};
  FrameParam param = {};
  sim::Frame outFrame;
  Image out = {};
};

// Change `param` as needed, then open().
class Phone : public sim::Phone, public sim::FactoryData {
 public:
  explicit Phone(const sim::Phone& rig = {160, 120});
  Phone(const Phone&) = delete;
  Phone& operator=(const Phone&) = delete;
  ~Phone() { MVN_ZLVRN_Uninit(&handle); }

  // Creates the handle and gives it the sizes.
  ZoomFusionHandle* open(uint32_t mode = ZLVRN_ZOOM_MODE_PER_CAMERA);
  FusionMetaData metaData() const;

  // A frame of the pair that starts with `wider`, at a zoom measured on that camera, without real pictures: the luma
  // of camera c rises by one for each column, and its chroma is markOf(c).
  Shot rampShot(int wider, double zoom) const;
  static uint8_t markOf(int camera) { return static_cast<uint8_t>(50 + 10 * camera); }

  // A frame of a scene, in which the wider camera delivers the zoom.
  Shot capture(const sim::Scene& scene, int wider, double zoom) const;

  InitParam param;  // with fields of view of 120, 80 and 45 degrees, and the ids 12, 10 and 13
  ZoomFusionHandle* handle = nullptr;

 private:
  Shot emptyShot(int wider, double zoom) const;
};

// The library's record of a caller's image, for comparing.
PlanarImage viewOf(const Image& image);

// A rig of a pair whose cameras are not quite aligned or alike: its wider camera is blurred and slightly distorted, and
// every camera has some noise. All deliver images of the given format and row padding.
sim::Phone realCameras(int width, int height, int wider, double ratio, uint32_t format = ZQ_COLOR_FMT_NV21,
                       int rowPadding = 0);

// Adds `levels` to every pixel, saturating.
void brighten(Plane<uint8_t> luma, int levels);

}  // namespace zelvorin::test
