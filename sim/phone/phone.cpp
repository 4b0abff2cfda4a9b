/*
 * Models a three-camera phone and turns it into the records that the library takes. Each camera
 * pair is calibrated from the phone's cameras, and a shot derives its crop rectangles and its
 * images from the same zoom rule, so that rectangles and pixels agree. Scenes list their layers
 * from far to near: the wall comes first, and a near object is appended in front of it.
 */
#include "sim/phone/phone.h"

#include <algorithm>

#include "runtime/numeric.h"

namespace zelvorin::sim {
namespace {

constexpr double kWideFocalPerWidth = 1000.0 / 1280;
constexpr double kBaselineMillimetres = 10;
constexpr double kWallMillimetres = 3000;

// The longer side sets the focal length, so 720 x 1280 and 1280 x 720 both get 1000 pixels at zoom
// 1.
Camera cameraAt(int width, int height, double zoom, double x) {
  Camera camera(width, height, kWideFocalPerWidth * std::max(width, height) * zoom);
  camera.position[0] = x;
  return camera;
}

// Shapes look alike in the library's work images whatever the cameras' size.
std::shared_ptr<const Surface> shapesFor(const Phone& phone, Pair pair, uint32_t seed) {
  constexpr double kSizedForSide = 1280;
  const Camera& wider = phone.wider(pair);
  const Camera& narrower = phone.narrower(pair);
  // A narrower camera 4000 pixels wide has its focal length scaled by 0.32, while one of 1280 or
  // less keeps its own.
  const double focal = narrower.focal * std::min(1.0, kSizedForSide / std::max(narrower.width, narrower.height));
  // Half the wider view is 0.5 * side / focal, so 0.55 leaves a margin beyond its edge.
  return shapeSurface(seed, focal, 0.55 * std::max(wider.width, wider.height) / wider.focal);
}

// With a tele of ratio 2, zoom 1.5 gives 0.75, which is raised to 1 because a camera cannot show
// more than its whole view; zoom 3 gives 1.5.
double cropZoom(const Phone& phone, Pair pair, double zoom, int camera) {
  return std::max(1.0, zoom * phone.wider(pair).focal / phone.cameras[camera].focal);
}

}  // namespace

Phone::Phone(int width, int height, double wideToTele, double ultraWideToWide)
    : cameras{cameraAt(width, height, 1 / ultraWideToWide, -kBaselineMillimetres), cameraAt(width, height, 1, 0),
              cameraAt(width, height, wideToTele, kBaselineMillimetres)} {}

FactoryData::FactoryData(const Phone& phone)
    : blobs{calibrate(phone.cameras[0], phone.cameras[1]), calibrate(phone.cameras[0], phone.cameras[2]),
            calibrate(phone.cameras[1], phone.cameras[2])} {
  for (size_t i = 0; i < phone.cameras.size(); ++i) {
    const auto width = static_cast<uint32_t>(phone.cameras[i].width);
    const auto height = static_cast<uint32_t>(phone.cameras[i].height);
    sizes[i] = {width, height, width, height};
    fieldsOfView[i] = static_cast<float>(phone.cameras[i].fieldOfView());
  }
}

InitParam FactoryData::initParam() const {
  InitParam param = {};
  param.referenceCamera = ZLVRN_CAMERA_WIDE;
  param.fovUltraWide = fieldsOfView[0];
  param.fovWide = fieldsOfView[1];
  param.fovTele = fieldsOfView[2];
  param.cameraIdUltraWide = 0;
  param.cameraIdWide = 1;
  param.cameraIdTele = 2;
  param.caliBlobUwW = blobs[0].data();
  param.caliBlobUwT = blobs[1].data();
  param.caliBlobWT = blobs[2].data();
  param.caliBlobUwWSize = param.caliBlobUwTSize = param.caliBlobWTSize = sizeof(CalibrationBlob);
  return param;
}

::ImageRect viewOfZoom(int wholeWidth, int wholeHeight, double zoom) {
  // At zoom 2, 1280 x 720 gives the corners (320, 180) and (959, 539). A zoom below 1 puts the
  // corners outside the image.
  const int width = roundTo(wholeWidth / zoom);
  const int height = roundTo(wholeHeight / zoom);
  const int left = (wholeWidth - width) / 2;
  const int top = (wholeHeight - height) / 2;
  return {left, top, left + width - 1, top + height - 1};
}

::PlanarImage recordOf(const Frame& frame) {
  const PlanarImage& image = frame.image();
  return {image.format, image.width, image.height, {image.plane[0], image.plane[1]}, {image.pitch[0], image.pitch[1]}};
}

Scene wallScene(const Phone& phone, Pair pair, uint32_t seed) {
  return {{shapesFor(phone, pair, seed), kWallMillimetres}};
}

void addNearObject(Scene& scene, const Phone& phone, Pair pair, std::shared_ptr<const Surface> surface) {
  constexpr double kParallaxPerWidth = 0.012;
  constexpr uint32_t kSeed = 77;
  const Camera& narrower = phone.narrower(pair);
  const double across = narrower.width / narrower.focal;
  const double down = narrower.height / narrower.focal;
  // Displacement grows with baseline * (1 / near - 1 / far), so the wanted share is added to the
  // inverse depth. For a 1280 pixel tele with focal length 2000 before a wall at 3000 mm, this
  // gives about 908 mm and 15 pixels. The scene must already hold a layer.
  const double depth = 1 / (1 / scene.back().depth + kParallaxPerWidth * across / kBaselineMillimetres);
  scene.push_back({surface ? std::move(surface) : shapesFor(phone, pair, kSeed), depth,
                   Ellipse{0.15 * across, 0.05 * down, 0.17 * across, 0.28 * down}});
}

Shot::Shot(const Phone& phone, Pair shotPair, double zoom)
    : pair(shotPair), view(phone.wider(pair).zoomed(std::max(zoom, 1.0))) {
  const Camera& reference = phone.cameras[ZLVRN_CAMERA_WIDE];
  // The first rectangle is in the wide camera's pixels. For the ultra-wide pair at ratio 2, zoom 1
  // becomes 0.5 there, and the rectangle reaches beyond the image.
  rects[0] = viewOfZoom(reference, zoom * phone.wider(pair).focal / reference.focal);
  for (const int camera : {static_cast<int>(pair), static_cast<int>(pair) + 1}) {
    const ::ImageRect crop = viewOfZoom(phone.cameras[camera], cropZoom(phone, pair, zoom, camera));
    rects[1 + camera] = crop;
    // These corners are exclusive, unlike those in rects: 959 becomes 960.
    param.cropRect[camera] = {crop.left, crop.top, crop.right + 1, crop.bottom + 1};
  }
  param.orientation = 1;
}

Shot::Shot(const Phone& phone, Pair shotPair, double zoom, const Scene& scene) : Shot(phone, shotPair, zoom) {
  for (const int camera : {static_cast<int>(pair), static_cast<int>(pair) + 1}) {
    // The seed differs by camera, so the two images do not share their noise.
    frames[camera] = capture(scene, phone.cameras[camera].zoomed(cropZoom(phone, pair, zoom, camera)), 1 + camera);
  }
}

}  // namespace zelvorin::sim
