// Whole fused frames of scenes whose truth is known. The status is 0 even when fusion fails, so everything here is
// judged by the pixels and the metadata.
#include <functional>

#include "enhance/sharpen.h"
#include "fusion/masks/camera_glyph.h"
#include "sim/rig/quality.h"
#include "tests/support/faults.h"
#include "tests/support/images.h"
#include "tests/zoom/phone.h"
#include "zoom/handle.h"

namespace zelvorin::test {
namespace {

// Depth of the plane that sceneFor() builds. The nearer objects at 1000 and 600 add the parallax
// that a lone plane lacks.
constexpr double kFarDepth = 5000;  // millimetres

// The surface is as wide as the view, width over focal length, so one plane fills the picture.
// Another seed gives other content, which the near objects and the unrelated picture rely on.
sim::Scene sceneFor(const sim::Camera& view, uint32_t seed = 1) {
  return {{sim::shapeSurface(seed, view.focal, view.width / view.focal), kFarDepth}};
}

// What a frame looks like when it is only sharpened, with default parameters. It filters a clone
// in place, so the caller's frame stays as it was and can still be compared.
sim::Frame sharpened(const sim::Frame& frame) {
  sim::Frame copy = frame.clone();
  const enhance::FilterParams params;
  EXPECT_EQ(enhance::sharpenLumaYuv(kHeap, &copy.image(), &params, &copy.image()), Status::kOk);
  return copy;
}

// One pair and one request. `ratio` is how much narrower the second camera sees than camera
// `wider`, and `zoom` is measured on `wider`; below 1 it asks for more than that camera can show.
struct FusedCase {
  const char* name;
  int wider;
  double ratio;
  double zoom;
  uint32_t format = ZQ_COLOR_FMT_NV21;
  int rowPadding = 0;
  double nearDepth = 0;  // of an object in front of the plane; 0 for none
};

class FusedFrame : public testing::TestWithParam<FusedCase> {};

TEST_P(FusedFrame, GainsDetailInTheOverlapAndChangesNothingElse) {
  const FusedCase& c = GetParam();
  const sim::Phone rig = realCameras(1280, 960, c.wider, c.ratio, c.format, c.rowPadding);
  // Phone::capture() limits the delivered zoom in the same way, so this view matches the wider
  // frame even for a request of 0.8.
  const sim::Camera view = rig.cameras[c.wider].zoomed(std::max(c.zoom, 1.0));
  sim::Scene scene = sceneFor(view);
  if (c.nearDepth > 0) {
    // Width of the view per unit of depth. The ellipse is given in fractions of it, so the object
    // keeps its place in the picture at whatever zoom and ratio.
    const double side = view.width / view.focal;
    scene.push_back(
        {sceneFor(view, 2)[0].surface, c.nearDepth, sim::Ellipse{-0.2 * side, 0.1 * side, 0.12 * side, 0.14 * side}});
  }

  Phone phone(rig);
  Shot shot = phone.capture(scene, c.wider, c.zoom);
  // Both inputs are copied before processing. The copies provide the baseline and later show that
  // the library wrote to neither input.
  const sim::Frame wider = shot.frames[c.wider].clone();
  const sim::Frame narrower = shot.frames[c.wider + 1].clone();
  ASSERT_EQ(shot.process(phone.open()), ZLVRN_OK);
  ASSERT_EQ(phone.metaData().status, 0);
  EXPECT_GE(phone.metaData().maskCoverage % 1000, 30);

  const Plane<const uint8_t> fused = shot.outFrame.luma();
  const sim::Frame baseline = sharpened(wider);
  const sim::Frame truth = sim::capture(scene, view.flawless());
  // Share of each side of the output that the narrower camera covers: 1.6 / 2 gives 0.8, and the
  // request of 0.8 at ratio 1.4 gives 1 / 1.4, about 0.71. The gain is measured in the central
  // half of that share, away from the blended border, whereas harm is counted over the whole
  // frame.
  const double overlap = std::max(c.zoom, 1.0) / c.ratio;
  const double gain = sim::gainOver(fused, baseline.luma(), truth.luma(), sim::centreOf(fused.bounds(), overlap / 2));
  const double harmed = sim::harmedPercent(fused, baseline.luma(), truth.luma());
  EXPECT_GE(gain, 2);
  EXPECT_LE(harmed, 1);
  // Depth forces the full mask path.
  const fusion::FusionEngine& engine = *phone.handle->engine;
  // A level below kSlightParallax stands for depth in the scene, so it must appear exactly in the
  // case that has a near object.
  EXPECT_EQ(engine.parallaxLevel < fusion::kSlightParallax, c.nearDepth != 0);
  EXPECT_EQ(engine.highZoom, c.ratio > 3.8);

  // Fusion works on luma alone; chroma must be the wider camera's, byte for byte.
  EXPECT_TRUE(planesMatch(shot.outFrame.chroma(), wider.chroma()));
  const ImageRect inner = sim::centreOf(fused.bounds(), overlap + 0.05);
  // Four strips that together cover everything outside the overlap, widened by 0.05 as a margin;
  // at an overlap of 0.8 the inner rectangle takes 0.85. The corners belong to two strips, which
  // does no harm. Out there the luma must equal the sharpened wider frame exactly.
  for (const ImageRect& strip : {ImageRect{0, 0, 1280, inner.top},
                                 {0, inner.bottom, 1280, 960},
                                 {0, 0, inner.left, 960},
                                 {inner.right, 0, 1280, 960}}) {
    EXPECT_TRUE(planesMatch(fused.crop(strip), baseline.luma().crop(strip)));
  }
  EXPECT_TRUE(imagesMatch(shot.frames[c.wider].image(), wider.image()));
  EXPECT_TRUE(imagesMatch(shot.frames[c.wider + 1].image(), narrower.image()));
}

const FusedCase kFusedCases[] = {
    {"WideAndTele", kWide, 2, 1.6},
    {"UltraWideAndWideInPaddedNv12", kUltraWide, 2, 1.6, ZQ_COLOR_FMT_NV12, 13},
    {"WithANearObject", kWide, 2, 1.6, ZQ_COLOR_FMT_NV21, 0, 1000},
    {"AtAHighRatio", kWide, 4, 3.2},
    {"WiderThanTheWiderCamera", kWide, 1.4, 0.8},
};
// The case name becomes part of the test name, so it has to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(, FusedFrame, testing::ValuesIn(kFusedCases),
                         [](const auto& test) { return test.param.name; });

// Only the full mask path refuses a mean difference above 79 levels, which tells the two paths apart from outside.
TEST(MaskPaths, APlaneTakesTheLightOneAndDepthTheFullOne) {
  Phone phone(realCameras(800, 600, kWide, 2));
  sim::Scene scene = sceneFor(phone.cameras[kWide].zoomed(1.6));
  // Pushes the two cameras apart by `offset` levels, half each way: 86 darkens the wide luma by 43
  // and brightens the tele luma by 43. The scene is captured by reference, so an object added
  // between calls shows up in the next shot.
  const auto outcomeAtOffset = [&](int offset) {
    Shot shot = phone.capture(scene, kWide, 1.6);
    brighten(shot.frames[kWide].luma(), -offset / 2);
    brighten(shot.frames[kTele].luma(), offset / 2);
    EXPECT_EQ(shot.process(phone.open()), ZLVRN_OK);
    EXPECT_EQ(phone.metaData().status, 0) << "the pair is registered either way";
    return phone.metaData().outcome;
  };
  // 86 is above the limit of 79 and still fuses, so the plane did not take the full path.
  EXPECT_EQ(outcomeAtOffset(86), ZLVRN_FRAME_FUSED);
  scene.push_back({sceneFor(phone.cameras[kWide], 2)[0].surface, 600, sim::Ellipse{-0.1, 0.05, 0.1, 0.1}});
  // With depth, 60 stays under the limit and fuses. This shows that the failure at 86 comes from
  // the brightness and not from the object itself.
  EXPECT_EQ(outcomeAtOffset(60), ZLVRN_FRAME_FUSED);
  EXPECT_EQ(outcomeAtOffset(86), ZLVRN_FRAME_MASK_FAILED);
}

// The smallest frames that still fuse, for the tests that need many.
class SmallFusedFrame : public testing::Test {
 protected:
  // Needs an open handle. It returns a clone because the next call writes into the same output
  // frame.
  sim::Frame fuse() {
    EXPECT_EQ(shot.process(phone.handle), ZLVRN_OK);
    return shot.outFrame.clone();
  }
  // True when the output is the wide input unchanged, without even the sharpening that a fused
  // frame gets outside the overlap.
  bool gaveWideImage() { return imagesMatch(viewOf(shot.out), shot.frames[kWide].image()); }

  // The members are initialised in this order, and each one uses those before it.
  Phone phone{realCameras(480, 360, kWide, 2)};
  sim::Scene scene = sceneFor(phone.cameras[kWide].zoomed(1.6));
  Shot shot = phone.capture(scene, kWide, 1.6);
};

TEST_F(SmallFusedFrame, GivesTheSameBytesEveryTime) {
  phone.open();
  const sim::Frame first = fuse();
  // Makes sure that the frames really are fused; identical fallback images would prove nothing
  // about fusion.
  ASSERT_GE(phone.metaData().maskCoverage % 1000, 30);
  EXPECT_TRUE(imagesMatch(fuse().image(), first.image())) << "on the same handle";
  phone.open();
  EXPECT_TRUE(imagesMatch(fuse().image(), first.image())) << "on a fresh handle";
}

// The mesh warp insists on its threads, so without any the frame gets that far and falls back.
TEST_F(SmallFusedFrame, StillDeliversWhenNoThreadCanBeHad) {
  // Declared before open(), so the fault is in force while the handle is created as well as during
  // the frame.
  const ThreadStartFault noThreads;
  phone.open();
  fuse();
  EXPECT_EQ(phone.metaData().status, 0);
  EXPECT_TRUE(gaveWideImage());
}

TEST_F(SmallFusedFrame, FallsBackToTheWideImage) {
  const auto flatten = [](Shot& s) {
    for (const int camera : {kWide, kTele}) fillPlane(s.frames[camera].luma(), 120);
  };
  const auto lookElsewhere = [&](Shot& s) {
    // Replaces only the tele frame, with a surface from seed 7 where the wide frame shows seed 1,
    // so the two have nothing to match.
    s.deliver(kTele, sim::capture(sceneFor(phone.cameras[kWide], 7), phone.cameras[kTele]));
  };
  // Each entry spoils one thing in a good shot. In the third, the request moves to 1.63 while the
  // wide camera still delivers 1.6. In the last, the wide camera's crop window is empty.
  const std::pair<const char*, std::function<void(Shot&)>> cases[] = {
      {"flat pictures", flatten},
      {"unrelated pictures", lookElsewhere},
      {"a camera that lags the zoom", [](Shot& s) { s.rects[0] = viewAt(1.63); }},
      {"no window", [](Shot& s) { s.param.cropRect[kWide] = {}; }},
  };
  for (const auto& [what, spoil] : cases) {
    // A new shot and a new handle for each case, so nothing spoilt earlier carries over.
    shot = phone.capture(scene, kWide, 1.6);
    spoil(shot);
    phone.open();
    fuse();
    EXPECT_NE(phone.metaData().status, 0) << what;
    EXPECT_EQ(phone.metaData().maskCoverage, 0) << what;
    EXPECT_TRUE(gaveWideImage()) << what;
  }
}

TEST_F(SmallFusedFrame, DrawsTheCameraLetterOnRequest) {
  phone.open();
  const sim::Frame plain = fuse();
  // Added with OR, because emptyShot() has already stored an orientation of 1 in the same field.
  shot.param.orientation |= ZLVRN_DRAW_CAMERA_LETTER;
  const sim::Frame marked = fuse();

  // A square of 128 pixels that ends 41 pixels from the right and bottom edges. Were the glyph
  // function to draw nothing, the comparison with `expected` would still pass; the difference
  // demanded here rules that out.
  const ImageRect cell = {480 - 169, 360 - 169, 480 - 41, 360 - 41};
  EXPECT_FALSE(planesMatch(marked.luma().crop(cell), plain.luma().crop(cell)));
  // The letter U, 100 pixels up and left of the bottom right corner.
  const sim::Frame expected = plain.clone();
  // The position counts from the image centre, vertical part first: 100 - 180 = -80 and 100 - 240
  // = -140. Comparing whole images also proves that no pixel outside the letter changed.
  fusion::drawCameraGlyph(expected.image(), 100 - 360 / 2, 100 - 480 / 2, fusion::CameraLetter::kUltraWide);
  EXPECT_TRUE(imagesMatch(marked.image(), expected.image()));
}

}  // namespace
}  // namespace zelvorin::test
