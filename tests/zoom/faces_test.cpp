// Faces in the fused frame, through the exported functions.
#include <gtest/gtest.h>

#include <random>

#include "sim/phone/camera_session.h"

namespace zelvorin::sim {
namespace {

constexpr Pair kPair = Pair::kWideAndTele;
constexpr double kZoom = 1.5;
constexpr int kWidth = 640;
constexpr int kHeight = 480;
// The seam keeps off an object this far in front of the wall, unless it is told that it is a face.
constexpr double kFaceDepth = 800;  // millimetres

Phone blurredPhone() {
  Phone phone(kWidth, kHeight);
  phone.wider(kPair).blurSigma = 1.5;
  return phone;
}

std::shared_ptr<const Surface> skinSurface(double width) {
  Picture skin(kWidth / 12, kHeight / 12);
  std::mt19937 random(1);
  for (size_t i = 0; i < skin.bytes.size(); i += 3) {
    const int shade = random() % 40;
    for (int channel = 0; channel < 3; ++channel) skin.bytes[i + channel] = std::array{190, 135, 105}[channel] + shade;
  }
  return photoSurface(skin, width);
}

// A wall with an ellipse of skin in each rectangle.
Shot groupShot(const Phone& phone, const std::vector<::FaceRect>& faces) {
  const Camera view = Shot(phone, kPair, kZoom).view;
  Scene scene = wallScene(phone, kPair);
  const auto skin = skinSurface(kWidth / view.focal);
  for (const ::FaceRect& face : faces) {
    const double radius = (face.right - face.left) / 2.0;
    const Ellipse outline = {(face.left + radius - view.centre.x) / view.focal,
                             (face.top + radius - view.centre.y) / view.focal, radius / view.focal,
                             1.2 * radius / view.focal};
    scene.push_back({skin, kFaceDepth, outline});
  }
  return {phone, kPair, kZoom, scene};
}

int changedPixels(const Frame& a, const Frame& b, const ImageRect& area) {
  int changed = 0;
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) changed += a.luma().at(x, y) != b.luma().at(x, y);
  }
  return changed;
}

class FacesInFusedFrame : public testing::TestWithParam<int> {};

TEST_P(FacesInFusedFrame, ChangeTheFrameWhereTheyAre) {
  // The first lies well inside. The others stand on the edge of what the narrower camera sees, and beyond it.
  std::vector<::FaceRect> faces = {{260, 180, 379, 299}};
  for (int i = 1; i < GetParam(); ++i) {
    const int left = 55 + i / 2 * 62, top = i % 2 == 0 ? 35 : 385;
    faces.push_back({left, top, left + 49, top + 49});
  }
  const Phone phone = blurredPhone();
  Shot shot = groupShot(phone, faces);
  const auto fuse = [&] {
    CameraSession session(phone);
    Frame out = outputFor(shot);
    EXPECT_EQ(session.process(shot, out), ZLVRN_OK);
    EXPECT_GE(session.coveragePercent(), 30);
    return out;
  };
  const Frame without = fuse();
  shot.faces = faces;
  const Frame with = fuse();

  const int onFace = changedPixels(with, without, {260, 180, 380, 300});
  EXPECT_GT(onFace, 2000);
  // The other faces stay out of these rows.
  EXPECT_LT(changedPixels(with, without, {0, 140, 220, 340}) + changedPixels(with, without, {420, 140, kWidth, 340}),
            onFace / 10);
}

INSTANTIATE_TEST_SUITE_P(Counts, FacesInFusedFrame, testing::Values(1, 5, 20));

}  // namespace
}  // namespace zelvorin::sim
