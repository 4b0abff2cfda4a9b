/*
 * Builds the arguments for the exported functions and calls them. A Phone holds the cameras and
 * the parameters; rampShot() and capture() both start from emptyShot(), which sets the request and
 * the output, and then deliver() one frame for each camera of the pair. The resulting Shot owns
 * its pixels, and process() hands them to a handle that open() must have created.
 */
#include "tests/zoom/phone.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <span>

#include "runtime/numeric.h"

// Defined in the global namespace, where ImageRect lives, so that GoogleTest finds this and the
// printer below by argument-dependent lookup.
bool operator==(const ImageRect& a, const ImageRect& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

std::ostream& operator<<(std::ostream& stream, const ImageRect& rect) {
  return stream << '{' << rect.left << ", " << rect.top << ", " << rect.right << ", " << rect.bottom << '}';
}

namespace zelvorin::test {

Rect viewAt(double zoom) { return sim::viewOfZoom(kActiveWidth, kActiveHeight, zoom); }

// The frame is stored first, because the record must describe the frame that the Shot keeps. Entry
// 0 of `rects` is the request, so camera c uses entry 1 + c, in active-array pixels. The crop
// window is in image pixels with exclusive ends, hence the + 1: the full view of a 160 by 120
// image becomes 0, 0, 160, 120.
void Shot::deliver(int camera, sim::Frame frame, double zoom) {
  frames[camera] = std::move(frame);
  images[camera] = sim::recordOf(frames[camera]);
  rects[1 + camera] = viewAt(zoom);
  const Rect window = sim::viewOfZoom(images[camera].width, images[camera].height, zoom);
  param.cropRect[camera] = {window.left, window.top, window.right + 1, window.bottom + 1};
}

void Shot::setOutput(sim::Frame frame) {
  outFrame = std::move(frame);
  out = sim::recordOf(outFrame);
}

int32_t Shot::process(ZoomFusionHandle* handle) {
  // All three pointers are valid even for a camera that is off; its record is simply zero.
  Image* const in[] = {&images[0], &images[1], &images[2]};
  return MVN_ZLVRN_Process(handle, in, rects.data(), &param, &out);
}

Phone::Phone(const sim::Phone& rig) : sim::Phone(rig), FactoryData(rig), param(initParam()) {
  // These angles are the same for every rig, whatever focal lengths its cameras have.
  param.fovUltraWide = 120;
  param.fovWide = 80;
  param.fovTele = 45;
  param.cameraIdUltraWide = 12;
  param.cameraIdWide = 10;
  param.cameraIdTele = 13;
  for (ImageSizeInfo& size : sizes) {
    size.activeWidth = kActiveWidth;
    size.activeHeight = kActiveHeight;
  }
}

ZoomFusionHandle* Phone::open(uint32_t mode) {
  // Releases the handle of an earlier open(), so a test can reopen at will, but pointers it took
  // from the old handle are then stale.
  MVN_ZLVRN_Uninit(&handle);
  EXPECT_EQ(MVN_ZLVRN_Init(&handle, &param), ZLVRN_OK);
  EXPECT_EQ(MVN_ZLVRN_SetImageSize(handle, sizes.data(), mode), ZLVRN_OK);
  return handle;
}

FusionMetaData Phone::metaData() const {
  void* data = nullptr;
  uint32_t size = 0;
  FusionMetaData copy = {};
  EXPECT_EQ(MVN_ZLVRN_GetMetaData(handle, &data, &size), ZLVRN_OK);
  EXPECT_EQ(size, sizeof(copy));
  // Copied out, so the result does not change with the next frame or vanish with the handle.
  std::memcpy(&copy, data, sizeof(copy));
  return copy;
}

Shot Phone::emptyShot(int wider, double zoom) const {
  const sim::Camera& camera = cameras[wider];
  Shot shot;
  // Converts the zoom from the wider camera to the reference camera. At 1.6 on an ultra-wide
  // camera with half the focal length of the reference, the request is a zoom of 0.8.
  shot.rects[0] = viewAt(zoom * camera.focal / cameras[param.referenceCamera].focal);
  shot.param.orientation = 1;
  shot.setOutput(sim::Frame(camera.width, camera.height, camera.format, camera.rowPadding));
  return shot;
}

Shot Phone::rampShot(int wider, double zoom) const {
  Shot shot = emptyShot(wider, zoom);
  for (const int index : {wider, wider + 1}) {
    const sim::Camera& camera = cameras[index];
    sim::Frame frame(camera.width, camera.height, camera.format, camera.rowPadding);
    // The ramp wraps after 255, so column 256 is 0 again. Only the visible width is filled, not
    // the padding.
    for (int y = 0; y < camera.height; ++y)
      std::iota(frame.luma().row(y), frame.luma().row(y) + camera.width, uint8_t{0});
    fillPlane(frame.chroma(), markOf(index));
    shot.deliver(index, std::move(frame));
  }
  return shot;
}

Shot Phone::capture(const sim::Scene& scene, int wider, double zoom) const {
  Shot shot = emptyShot(wider, zoom);
  // A camera cannot show more than its whole view, so a zoom of 0.8 is delivered as 1 while the
  // request stays at 0.8.
  const double delivered = std::max(zoom, 1.0);
  shot.deliver(wider, sim::capture(scene, cameras[wider].zoomed(delivered), 1), delivered);
  shot.deliver(wider + 1, sim::capture(scene, cameras[wider + 1], 2));
  return shot;
}

// Copies the plane pointers and not the pixels, so the view is good only as long as the image's
// memory.
PlanarImage viewOf(const Image& image) {
  return {image.format,
          image.width,
          image.height,
          {image.plane[0], image.plane[1], image.plane[2]},
          {image.pitch[0], image.pitch[1], image.pitch[2]}};
}

// Both neighbouring pairs get the same ratio, and `wider` must leave room for a camera after it.
// The blur on the wider camera is what gives fusion some detail to recover, while the small
// rotation and the gain of 1.05 make registration and brightness matching necessary.
sim::Phone realCameras(int width, int height, int wider, double ratio, uint32_t format, int rowPadding) {
  sim::Phone rig(width, height, ratio, ratio);
  rig.cameras[wider].blurSigma = 1.5;
  rig.cameras[wider].k1 = -0.03;
  rig.cameras[wider + 1].rotation = {0.002, -0.003, 0.002};
  rig.cameras[wider + 1].gain = 1.05;
  for (sim::Camera& camera : rig.cameras) {
    camera.noiseSigma = 1;
    camera.format = format;
    camera.rowPadding = rowPadding;
  }
  return rig;
}

void brighten(Plane<uint8_t> luma, int levels) {
  for (int y = 0; y < luma.height; ++y) {
    // A negative number darkens. Clamping keeps 240 + 43 at 255 instead of letting it wrap to a
    // dark value.
    for (uint8_t& level : std::span(luma.row(y), luma.width)) level = clampToByte(level + levels);
  }
}

}  // namespace zelvorin::test
