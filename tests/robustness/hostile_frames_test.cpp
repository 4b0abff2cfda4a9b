// Frames and calibrations that no camera should send. Each must get a documented status, a whole output frame when
// the status is 0, and its inputs back as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <random>
#include <string_view>

#include "runtime/numeric.h"
#include "sim/rig/quality.h"
#include "tests/robustness/workload.h"

namespace zelvorin::test {
namespace {

using sim::Pair;

// Feeds odd sizes, ratios, pictures, calibration values and very large frames to a CameraSession
// and classifies what comes back. A test builds a phone and a shot, spoils some part of them and
// passes both to submit, whose shorter overloads end in the one that takes an output size. That
// one checks the status, the inputs and the output bytes and folds the result into an Outcome,
// which some tests check further and others drop. The gray-frame test instead calls
// MVN_ZLVRN_Process directly, because it has to alter the image records.
struct Size {
  int width = 0;
  int height = 0;
};

std::ostream& operator<<(std::ostream& out, Size size) { return out << size.width << " x " << size.height; }

// kOneCamera also stands for an accepted frame whose fusion failed and fell back to the wide
// image, and kRefused for a session that would not start as well as for an error from process.
enum class Outcome { kFused, kOneCamera, kRefused };

void fill(const sim::Frame& frame, uint8_t value) {
  fillPlane(frame.luma(), value);
  fillPlane(frame.chroma(), value);
}

// The frame is made twice, over black and over white: a byte that was not written differs.
Outcome submit(const sim::FactoryData& data, const sim::Shot& shot, Size outSize) {
  sim::CameraSession session(data);
  if (session.status() != ZLVRN_OK) {
    EXPECT_EQ(session.status(), ZLVRN_BAD_ARGUMENT);
    return Outcome::kRefused;
  }
  const sim::Frame wider = shot.wider().clone();
  const sim::Frame narrower = shot.narrower().clone();
  sim::Frame outs[2];
  int32_t statuses[2];
  // Both rounds go through the same session, so the comparisons below also require the second
  // frame to repeat the status and the bytes of the first.
  for (int i = 0; i < 2; ++i) {
    outs[i] = {outSize.width, outSize.height, shot.view.format, shot.view.rowPadding};
    fill(outs[i], i == 0 ? 0 : 255);
    statuses[i] = session.process(shot, outs[i]);
  }
  EXPECT_TRUE(sameBytes(shot.wider(), wider) && sameBytes(shot.narrower(), narrower)) << "an input was written";
  EXPECT_EQ(statuses[0], statuses[1]);
  if (statuses[0] != ZLVRN_OK) {
    EXPECT_TRUE(statuses[0] == ZLVRN_BAD_ARGUMENT || statuses[0] == ZLVRN_UNSUPPORTED) << statuses[0];
    return Outcome::kRefused;
  }
  EXPECT_TRUE(sameBytes(outs[0], outs[1])) << "the output is not whole";
  // The metadata is read once, after the second round; the check on equal bytes lets it speak for
  // both outputs.
  const int32_t outcome = session.metaData().outcome;
  if (outcome != ZLVRN_FRAME_FUSED && outcome != ZLVRN_FRAME_ONE_CAMERA) {
    EXPECT_TRUE(sameBytes(outs[0], shot.frames[ZLVRN_CAMERA_WIDE])) << "a failed fusion gives the wide image";
  }
  return outcome == ZLVRN_FRAME_FUSED ? Outcome::kFused : Outcome::kOneCamera;
}

Outcome submit(const sim::FactoryData& data, const sim::Shot& shot) {
  return submit(data, shot, {shot.view.width, shot.view.height});
}

Outcome submit(const sim::Phone& phone, const sim::Shot& shot) { return submit(sim::FactoryData(phone), shot); }

// Scales the focal length with the width, which keeps the horizontal field of view: 640 wide with
// focal 500 becomes 320 wide with focal 250. The height plays no part, so the vertical field
// changes with the shape. Only the position is carried over; the other fields are as the
// constructor sets them.
void giveSize(sim::Camera& camera, Size size) {
  sim::Camera resized(size.width, size.height, camera.focal * size.width / camera.width);
  resized.position = camera.position;
  camera = resized;
}

// Takes back the byte by which a simulated frame rounds an odd row up, so that its last chroma pair is cut in half.
void packRows(sim::Shot& shot) {
  // A width of 321 gives -1 and a width of 322 gives 0. This has to come before outputFor, which
  // has only the shot to go by, and submit later reads the same padding for its own outputs.
  shot.view.rowPadding = -(shot.view.width % 2);
  for (sim::Frame* frame : {&shot.wider(), &shot.narrower()}) {
    sim::Frame packed = sim::outputFor(shot);
    copyPlane(frame->luma(), packed.luma());
    copyPlane(frame->chroma(), packed.chroma());
    *frame = std::move(packed);
  }
}

TEST(HostileFrames, OfEverySizeAndShape) {
  // The flag tells what happens at zoom 1.6 only. At the other two zooms no size may fuse.
  const std::pair<Size, bool> sizesAndWhetherTheyFuse[] = {
      {{2, 2}, false},     {{3, 3}, false},    {{4, 2}, false},    {{7, 9}, false},    {{16, 16}, false},
      {{33, 31}, false},   {{64, 48}, false},  {{127, 97}, false}, {{2, 1700}, false}, {{1700, 2}, false},
      {{2500, 24}, false}, {{25, 900}, false}, {{321, 241}, true}, {{322, 242}, true}, {{241, 323}, true}};
  for (const auto& [size, fuses] : sizesAndWhetherTheyFuse) {
    const sim::Phone phone(size.width, size.height);
    for (const double zoom : {1.1, 1.6, 2.4}) {
      SCOPED_TRACE(testing::Message() << size << " at zoom " << zoom);
      sim::Shot shot = portraitShot(phone, zoom);
      packRows(shot);
      // Narrows the requested view beyond the shot's own zoom: 1.1 becomes 1.32 and 2.4 becomes
      // 2.88.
      if (zoom != 1.6) shot.rects[0] = sim::viewOfZoom(phone.cameras[ZLVRN_CAMERA_WIDE], zoom * 1.2);
      // The zoom comes from the same literal it is compared with, so the exact comparison holds.
      // Where no fusion is expected, a refusal passes as well as a single camera.
      EXPECT_EQ(submit(phone, shot) == Outcome::kFused, fuses && zoom == 1.6);
    }
  }
}

TEST(HostileFrames, OfUnequalSizes) {
  const Size usual = {kSmallWidth, kSmallHeight};
  const Size others[] = {{2, 2}, {161, 119}, {240, 320}, {320, 100}, {401, 301}, {1700, 2}};
  for (const Size other : others) {
    for (const double zoom : {1.2, 1.6, 2.4}) {
      SCOPED_TRACE(testing::Message() << other << " at zoom " << zoom);
      for (const int camera : {ZLVRN_CAMERA_WIDE, ZLVRN_CAMERA_TELE}) {
        SCOPED_TRACE(testing::Message() << "camera " << camera);
        // Built anew for each camera, so that just one of the two has the odd size while the other
        // keeps the usual one. The result is dropped, as the checks inside submit are the whole
        // test here.
        sim::Phone phone(usual.width, usual.height);
        giveSize(phone.cameras[camera], other);
        submit(phone, wallShot(phone, zoom));
      }
      SCOPED_TRACE("the output");
      const sim::Phone phone(usual.width, usual.height);
      EXPECT_NE(submit(sim::FactoryData(phone), wallShot(phone, zoom), other), Outcome::kFused);
    }
  }
}

TEST(HostileFrames, AtRatiosFromOneToFive) {
  for (const double ratio : {1.0, 1.01, 1.5, 3.0, 3.9, 5.0}) {
    const sim::Phone phone(kSmallWidth, kSmallHeight, ratio, ratio);
    // Both ends of the band in which frames are fused.
    for (const double share : {ratio < 3 ? 0.71 : 0.41, 0.99}) {
      // A ratio of 1.5 is tried at zooms 1.065 and 1.485, a ratio of 3.0 at 1.23 and 2.97, since
      // the lower share changes at 3.
      SCOPED_TRACE(testing::Message() << "zoom " << share * ratio << " of " << ratio);
      EXPECT_NE(submit(phone, portraitShot(phone, share * ratio)), Outcome::kRefused);
    }
  }
}

// The stages accept gray frames, and a record's entries for planes that its format lacks may hold anything.
TEST(HostileFrames, WithFacesButNoChroma) {
  const sim::Phone phone = softPhone();
  const sim::Shot shot = portraitShot(phone);
  const sim::Frame out = sim::outputFor(shot);
  FrameParam param = shot.param;
  param.camera[ZLVRN_CAMERA_WIDE].faces = shot.faces.data();
  param.camera[ZLVRN_CAMERA_WIDE].faceCount = 1;

  // Null and 8 are both unusable as addresses, but 8 gets past a null check, so the plane has to
  // be ignored because of the format and not because of its pointer.
  for (const uintptr_t unusedPlane : {0, 8}) {
    ::PlanarImage images[] = {sim::recordOf(shot.wider()), sim::recordOf(shot.narrower()), sim::recordOf(out)};
    for (::PlanarImage& image : images) {
      image.format = ZQ_COLOR_FMT_GRAY;
      image.plane[1] = reinterpret_cast<uint8_t*>(unusedPlane);
    }
    ::PlanarImage* const in[] = {nullptr, &images[0], &images[1]};
    const sim::CameraSession session(phone);
    // Slot 0 of the inputs stays null for this pair. Only the status is checked, not the bytes of
    // the output.
    EXPECT_EQ(MVN_ZLVRN_Process(session.handle(), in, shot.rects.data(), &param, &images[2]), ZLVRN_OK);
  }
}

using Painter = std::function<uint8_t(int x, int y)>;

// Coordinates count from the corner of the plane passed in, so a cropped patch is painted with the
// top left part of a picture.
void paint(Plane<uint8_t> luma, const Painter& painter) {
  for (int y = 0; y < luma.height; ++y) {
    for (int x = 0; x < luma.width; ++x) luma.at(x, y) = painter(x, y);
  }
}

// A high ratio has a registration of its own.
class HostilePictures : public testing::TestWithParam<double> {};

TEST_P(HostilePictures, InEitherCameraOrBothOrAPatch) {
  const sim::Phone phone = softPhone(GetParam());
  const sim::Shot sound = portraitShot(phone, 0.8 * GetParam());
  const sim::Frame elsewhere = sim::capture(sim::wallScene(phone, sound.pair, 9), sound.view);
  std::mt19937 random(1);
  // The chequers are squares of 3 by 3 pixels: (0, 0) is 0, (3, 0) is 255 and (3, 3) is 0 again.
  // The noise painter shares one generator by reference, so with "both" the two cameras get
  // different noise, while the fixed seed repeats it from run to run.
  const std::pair<const char*, Painter> pictures[] = {
      {"black", [](int, int) { return 0; }},
      {"saturated", [](int, int) { return 255; }},
      {"noise", [&](int, int) { return random() % 256; }},
      {"chequers", [](int x, int y) { return (x / 3 + y / 3) % 2 * 255; }},
      {"another scene", [&](int x, int y) { return elsewhere.luma().at(x, y); }}};

  int fusedPatches = 0;
  for (const auto& [name, painter] : pictures) {
    for (const std::string_view where : {"wider", "narrower", "both", "patch"}) {
      SCOPED_TRACE(testing::Message() << name << " in " << where);
      sim::Shot shot(phone, sound.pair, 0.8 * GetParam());
      shot.wider() = sound.wider().clone();
      shot.narrower() = sound.narrower().clone();
      shot.faces = sound.faces;
      // A view into the cloned frame, so painting it changes the shot. It must be taken after the
      // clone is assigned, and the clones keep the sound shot unpainted for the next round.
      const Plane<uint8_t> narrower = shot.narrower().luma();
      if (where == "wider" || where == "both") paint(shot.wider().luma(), painter);
      if (where == "narrower" || where == "both") paint(narrower, painter);
      // Whole pictures are mostly turned away by the registration. A patch can get as far as the masks.
      if (where == "patch") paint(narrower.crop(sim::centreOf(narrower.bounds(), 0.3)), painter);
      const Outcome outcome = submit(phone, shot);
      EXPECT_NE(outcome, Outcome::kRefused);
      fusedPatches += where == "patch" && outcome == Outcome::kFused;
    }
  }
  // Of the five patched shots at least three must fuse, or the patches would hardly test the steps
  // after registration.
  EXPECT_GE(fusedPatches, 3);
}

INSTANTIATE_TEST_SUITE_P(, HostilePictures, testing::Values(2.0, 4.0));

// Each field of the pair's calibration that holds anything takes the value in turn.
class HostileCalibration : public testing::TestWithParam<float> {};

TEST_P(HostileCalibration, InAnyField) {
  sim::Phone phone = softPhone();
  // The loop below skips fields that are zero, so the rotation, offsets and distortion get small
  // values that bring them into the test and still let the pair fuse.
  phone.cameras[ZLVRN_CAMERA_TELE].rotation = {0.002, -0.003, 0.002};
  phone.cameras[ZLVRN_CAMERA_TELE].position = {10, 0.05, 0.05};
  for (sim::Camera& camera : phone.cameras) camera.k1 = camera.k2 = -0.01;
  const sim::Shot shot = wallShot(phone);
  const sim::FactoryData sound(phone);
  ASSERT_EQ(submit(sound, shot), Outcome::kFused);

  for (size_t offset = 0; offset < sizeof(sim::CalibrationBlob); offset += sizeof(float)) {
    if (loadUnaligned<float>(&sound.blobs.back()[offset]) == 0) continue;
    SCOPED_TRACE(testing::Message() << "byte " << offset);
    // A fresh copy each time, so one field at a time is wrong. Either a refusal or a processed
    // frame will do, as some values may be usable in some fields.
    sim::FactoryData data = sound;
    storeUnaligned(&data.blobs.back()[offset], GetParam());
    submit(data, shot);
  }
}

using Limits = std::numeric_limits<float>;
INSTANTIATE_TEST_SUITE_P(, HostileCalibration,
                         testing::Values(Limits::quiet_NaN(), Limits::infinity(), Limits::lowest(), 3e9f, 60000.0f,
                                         -1.0f, 0.0f, Limits::denorm_min()));

// Rendering 48 million pixels would take far longer than fusing them.
sim::Frame enlarged(const sim::Frame& frame, int factor) {
  // Repeats each luma pixel as a square: with factor 5, row 0 fills rows 0 to 4 and pixel 3 fills
  // columns 15 to 19. The chroma is not copied.
  sim::Frame large(frame.image().width * factor, frame.image().height * factor);
  for (int y = 0; y < large.image().height; ++y) {
    const uint8_t* from = frame.luma().row(y / factor);
    for (int x = 0; x < frame.image().width; ++x) std::fill_n(large.luma().row(y) + x * factor, factor, from[x]);
  }
  return large;
}

TEST(HugeFrames, Of48Megapixels) {
  constexpr int kFactor = 5;
  const sim::Shot small = portraitShot(sim::Phone(8000 / kFactor, 6000 / kFactor));
  const sim::Phone phone(8000, 6000);
  sim::Shot shot(phone, Pair::kWideAndTele, 1.6);
  shot.wider() = enlarged(small.wider(), kFactor);
  shot.narrower() = enlarged(small.narrower(), kFactor);
  for (const ::FaceRect& face : small.faces) {
    // The faces are found at 1600 x 1200 and have to grow with the pixels to stay on the same
    // heads.
    shot.faces.push_back({face.left * kFactor, face.top * kFactor, face.right * kFactor, face.bottom * kFactor});
  }
  EXPECT_EQ(submit(phone, shot), Outcome::kFused);

  // The same frames with a narrower requested view must now be accepted without being fused.
  shot.rects[0] = sim::viewOfZoom(phone.cameras[ZLVRN_CAMERA_WIDE], 3);
  EXPECT_EQ(submit(phone, shot), Outcome::kOneCamera);
}

}  // namespace
}  // namespace zelvorin::test
