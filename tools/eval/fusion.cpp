/*
 * Scores the library's fusion on photographs, each turned into a flat scene that a simulated pair
 * of cameras captures. A picture gives two cases, first the plane alone and then the same scene
 * with a near object added. Each case fuses one shot, sharpens the wider frame of that shot as a
 * baseline, and compares both with a flawless capture of the scene. The figures go to the report,
 * whose median gain closes the run.
 */
#include <algorithm>
#include <stdexcept>

#include "enhance/sharpen.h"
#include "sim/files/picture_file.h"
#include "sim/phone/camera_session.h"
#include "sim/rig/quality.h"
#include "tools/eval/commands.h"

namespace zelvorin::eval {
namespace {

constexpr sim::Pair kPair = sim::Pair::kWideAndTele;
constexpr double kZoom = 1.6;
constexpr double kDepthMillimetres = 3000;
constexpr double kCentreShare = 0.35;  // of each side: inside the blend's fade

sim::Phone makePhone() {
  sim::Phone phone(1920, 1440);
  phone.wider(kPair).blurSigma = 1.5;
  // Both cameras get the same noise, while the blur above is set on the wider one alone.
  phone.wider(kPair).noiseSigma = phone.narrower(kPair).noiseSigma = 1;
  return phone;
}

// The photograph just fills the wider camera's cropped view.
sim::Scene sceneOf(sim::Picture photo, const sim::Camera& view) {
  // The larger candidate wins, so the photograph covers both sides of the view. In a 1920 x 1440
  // view a 3000 x 2000 photograph needs 2160, a square one 1920. The leading 1.0 keeps the ratio
  // from being cut to an integer.
  const double width = std::max<double>(view.width, 1.0 * view.height * photo.width / photo.height) / view.focal;
  return {{sim::photoSurface(std::move(photo), width), kDepthMillimetres}};
}

void measure(const sim::Phone& phone, const sim::Scene& scene, const std::string& name, const Arguments& arguments,
             Report& report) {
  const sim::Shot shot(phone, kPair, kZoom, scene);
  const sim::Frame fused = sim::outputFor(shot);
  sim::CameraSession session(phone);
  if (session.process(shot, fused) != ZLVRN_OK) throw std::runtime_error("the library refused " + name);

  // A fused frame is sharpened too, so that is what it has to beat.
  const sim::Frame sharpened = sim::outputFor(shot);
  if (failed(enhance::sharpenLumaYuv(kHeap, &shot.wider().image(), nullptr, &sharpened.image()))) {
    throw std::runtime_error("cannot sharpen " + name);
  }
  const sim::Frame truth = sim::capture(scene, shot.view.flawless());
  const ImageRect centre = sim::centreOf(truth.image().bounds(), kCentreShare);
  // Gain is judged in the centre only, but harm below over the whole frame.
  report.add(name, "gain", sim::gainOver(fused.luma(), sharpened.luma(), truth.luma(), centre));
  report.add(name, "coverage", session.coveragePercent());
  report.add(name, "harmed", sim::harmedPercent(fused.luma(), shot.wider().luma(), truth.luma()));

  if (arguments.pictures.empty()) return;
  sim::writePng(arguments.pictures / (name + ".wider.png"), sim::toPicture(shot.wider().image()));
  sim::writePng(arguments.pictures / (name + ".fused.png"), sim::toPicture(fused.image()));
}

}  // namespace

void evaluateFusion(const Arguments& arguments, Report& report) {
  const sim::Phone phone = makePhone();
  for (const std::filesystem::path& file : filesIn(arguments.input)) {
    if (!sim::isPictureFile(file)) continue;
    sim::Scene scene = sceneOf(sim::readPicture(file), phone.wider(kPair).zoomed(kZoom));
    measure(phone, scene, file.stem().string() + ".plane", arguments, report);
    // This alters the scene in place, so the plane must be measured first.
    sim::addNearObject(scene, phone, kPair, scene.front().surface);
    measure(phone, scene, file.stem().string() + ".near", arguments, report);
  }
  report.printMedian("gain");
}

}  // namespace zelvorin::eval
