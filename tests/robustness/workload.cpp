/*
 * Builds simulated phones and shots, runs the shots through a camera session and measures what the
 * process holds. A shot starts from a phone's wall scene, may gain a near object and a face, and
 * goes to outputOf, which uses the caller's session or one that lives just for that call. The
 * holdings are plain counts, so two readings can be compared for equality.
 */
#include "tests/robustness/workload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "sim/rig/drawn_face.h"
#include "tests/support/faults.h"

namespace zelvorin::test {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kUprightOrientation = 4;

// A joined thread stays listed until the kernel has finished with it, but is flagged as exiting all that time.
bool isRunning(const fs::path& task) {
  // After the command name come state, parent, group, session, terminal and its foreground group,
  // then the flags. The name may itself hold spaces or parentheses, hence the search for the last
  // ')'.
  constexpr int kFieldsBeforeFlags = 6;
  constexpr unsigned kExiting = 4;
  std::string line;
  // A thread can vanish between the listing and this read, and then counts as not running.
  if (!std::getline(std::ifstream(task / "stat"), line)) return false;
  std::istringstream fields(line.substr(line.rfind(')') + 1));
  for (int i = 0; i < kFieldsBeforeFlags; ++i) fields >> line;
  unsigned flags = 0;
  fields >> flags;
  return (flags & kExiting) == 0;
}

}  // namespace

sim::Phone softPhone(double ratio) {
  // At a high ratio the overlap is a smaller part of the wider image.
  const int enlargement = ratio > 3 ? 3 : 2;
  // A ratio up to 3 gives 320 by 240, a higher one 480 by 360.
  sim::Phone phone(kSmallWidth * enlargement / 2, kSmallHeight * enlargement / 2, ratio, ratio);
  phone.cameras[ZLVRN_CAMERA_ULTRA_WIDE].blurSigma = 1.5;
  phone.cameras[ZLVRN_CAMERA_WIDE].blurSigma = 0.8;
  return phone;
}

sim::Shot wallShot(const sim::Phone& phone, double zoom, sim::Pair pair) {
  return {phone, pair, zoom, sim::wallScene(phone, pair)};
}

sim::Shot portraitShot(const sim::Phone& phone, double zoom, sim::Pair pair) {
  sim::Scene scene = sim::wallScene(phone, pair);
  sim::addNearObject(scene, phone, pair);
  const sim::Camera view = sim::Shot(phone, pair, zoom).view;
  const sim::DrawnFace face = {view.width / 3, view.height / 2, std::max(std::min(view.width, view.height) / 4, 1)};
  // The depth is read before the push, so the face lies as deep as the layer that was last until
  // then.
  scene.push_back(sim::faceLayer(face, view, scene.back().depth));

  sim::Shot shot(phone, pair, zoom, scene);
  shot.param.orientation = kUprightOrientation;
  const InclusiveRect box = face.box();
  // The second rectangle, the false face, spans from the face's right edge to the image's, above
  // the face's top.
  shot.faces = {{box.left, box.top, box.right, box.bottom}, {box.right, 0, view.width - 1, box.top}};
  return shot;
}

sim::Frame outputOf(sim::CameraSession& session, const sim::Shot& shot) {
  sim::Frame out = sim::outputFor(shot);
  EXPECT_EQ(session.process(shot, out), ZLVRN_OK);
  return out;
}

sim::Frame outputOf(const sim::Phone& phone, const sim::Shot& shot) {
  sim::CameraSession session(phone);
  return outputOf(session, shot);
}

bool sameBytes(const sim::Frame& a, const sim::Frame& b) {
  const auto same = [](Plane<const uint8_t> first, Plane<const uint8_t> second) {
    for (int y = 0; y < first.height; ++y) {
      if (!std::equal(first.row(y), first.row(y) + first.width, second.row(y))) return false;
    }
    return true;
  };
  // The sizes are compared first because the row loop takes its bounds from the first frame alone.
  return sameSize(a.image(), b.image()) && same(a.luma(), b.luma()) && same(a.chroma(), b.chroma());
}

std::ostream& operator<<(std::ostream& out, const Holdings& held) {
  return out << held.heapBlocks << " blocks, " << held.threads << " threads, " << held.descriptors << " descriptors";
}

Holdings currentHoldings() {
  // The thread sanitizer starts a thread of its own along with the program's first.
  [[maybe_unused]] static const bool started = (std::thread([] {}).join(), true);
  Holdings held = {.heapBlocks = liveHeapBlocks()};
  for (const fs::directory_entry& task : fs::directory_iterator("/proc/self/task")) held.threads += isRunning(task);
  // The iterator's own descriptor on the folder is counted too, alike in each reading.
  held.descriptors = static_cast<int>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
  return held;
}

}  // namespace zelvorin::test
