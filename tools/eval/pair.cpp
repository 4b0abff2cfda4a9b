#include <stdexcept>

#include "sim/files/picture_file.h"
#include "sim/phone/camera_session.h"
#include "tools/eval/commands.h"

namespace zelvorin::eval {
namespace {

constexpr sim::Pair kPair = sim::Pair::kWideAndTele;
constexpr double kZoom = 1.6;

// What a camera delivers of its own picture when it crops to `crop` and enlarges that to full size.
sim::Frame deliveredFrom(const sim::Picture& picture, const ::ImageRect& crop) {
  const sim::Picture part = sim::cropped(picture, {crop.left, crop.top, crop.right + 1, crop.bottom + 1});
  return sim::toFrame(sim::resized(part, picture.width, picture.height));
}

}  // namespace

void evaluatePair(const Arguments& arguments, Report& report) {
  const sim::Picture wider = sim::readPicture(arguments.input / "wide.jpg");
  const sim::Picture narrower = sim::readPicture(arguments.input / "tele.jpg");
  if (narrower.width != wider.width || narrower.height != wider.height) {
    throw std::runtime_error("the pictures of " + arguments.input.string() + " differ in size");
  }
  // The simulated phone's calibration, with the pair's ratio: the library knows nothing else of these cameras.
  const sim::Phone phone(wider.width, wider.height, arguments.ratio);
  sim::Shot shot(phone, kPair, kZoom);
  shot.wider() = deliveredFrom(wider, shot.rects[1 + static_cast<int>(kPair)]);
  shot.narrower() = deliveredFrom(narrower, shot.rects[2 + static_cast<int>(kPair)]);

  const sim::Frame fused = sim::outputFor(shot);
  sim::CameraSession session(phone);
  const std::string name = arguments.input.filename().string();
  if (session.process(shot, fused) != ZLVRN_OK) throw std::runtime_error("the library refused " + name);
  report.add(name, "coverage", session.coveragePercent());

  if (arguments.pictures.empty()) return;
  sim::writePng(arguments.pictures / (name + ".wider.png"), sim::toPicture(shot.wider().image()));
  sim::writePng(arguments.pictures / (name + ".fused.png"), sim::toPicture(fused.image()));
}

}  // namespace zelvorin::eval
