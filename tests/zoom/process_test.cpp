// Frames that are not fused: the argument checks, the choice of camera, and the copy that stands in for a failure.
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "tests/support/images.h"
#include "tests/zoom/phone.h"

namespace {

// Both variables belong to one thread, so a test sees only the requests made on its own thread and
// cannot shrink the machine for another.
thread_local bool lacksFastCpus = false;
thread_local std::vector<cpu_set_t> requestedMasks;

}  // namespace

// Takes the place of the C library's function, to watch the library and to play a smaller machine.
extern "C" int sched_setaffinity(pid_t thread, size_t size, const cpu_set_t* mask) noexcept {
  // The request is recorded before any processor is taken out of it, so the list holds what the
  // caller asked for, not what the kernel was given.
  requestedMasks.push_back(*mask);
  cpu_set_t existing = *mask;
  // On the smaller machine a request for processors 4 to 7 becomes an empty mask, which the kernel
  // refuses, as it would where those processors do not exist.
  for (int cpu = 4; lacksFastCpus && cpu < CPU_SETSIZE; ++cpu) CPU_CLR(cpu, &existing);
  // The system call is made directly because this function bears the C library's name, and calling
  // that name would only come back here. A refusal gives -1 and sets errno, as callers expect.
  return static_cast<int>(syscall(SYS_sched_setaffinity, thread, size, &existing));
}

namespace zelvorin::test {
namespace {

// No camera has this index. In the table below it marks a zoom at which the library tries a
// fusion, which fails on a ramp.
constexpr int kFusionTried = -1;

// Which camera the output of a ramp shot comes from, and how much it was enlarged.
std::pair<int, double> sourceOf(const Shot& shot) {
  const PlanarImage out = viewOf(shot.out);
  const uint8_t* row = out.luma().row(out.height / 2);
  // Each camera's ramp has its own chroma value, evenly spaced by camera index, so the distance
  // from the first mark, counted in steps between marks, is the index.
  const int camera = (out.chroma().at(0, 0) - Phone::markOf(0)) / (Phone::markOf(1) - Phone::markOf(0));
  // Luma in a ramp equals the column, so the ends of a centred crop add up to the last column: 0 +
  // 159 for a whole image of 160 columns, 40 + 119 for its middle half.
  EXPECT_NEAR(row[0] + row[out.width - 1], shot.images[camera].width - 1, 3) << "not centred";
  // The fewer source columns the output spans, the more it was enlarged: a row from 40 to 119
  // gives 159 / 79, about 2.
  return {camera, (shot.images[camera].width - 1.0) / (row[out.width - 1] - row[0])};
}

TEST(Process, ShowsTheRightCameraAtEveryZoom) {
  // The zooms lie close to each change: 1.39 and 1.41 around the start of fusion at ratio 2, 1.27
  // and 1.29 at ratio 3.2, 1.99 and 2.01 around the switch to the narrower camera. Beyond the
  // switch the enlargement is the zoom over the ratio, as in 5 / 2 = 2.5. At 1.04 the wide image
  // is still expected without enlargement.
  const struct {
    int wider;
    double ratio, zoom;
    int camera;
    double enlargement;
  } cases[] = {
      {kWide, 2, 0.49, kWide, 1},
      {kWide, 2, 0.51, kFusionTried, 1},
      {kWide, 2, 0.99, kFusionTried, 1},
      {kWide, 2, 1.04, kWide, 1},
      {kWide, 2, 1.1, kWide, 1.1},
      {kWide, 2, 1.39, kWide, 1.39},
      {kWide, 2, 1.41, kFusionTried, 1},
      {kWide, 2, 1.99, kFusionTried, 1},
      {kWide, 2, 2.01, kTele, 1},
      {kWide, 2, 5, kTele, 2.5},
      {kWide, 3.2, 1.27, kWide, 1.27},
      {kWide, 3.2, 1.29, kFusionTried, 1},
      {kWide, 3.2, 3.19, kFusionTried, 1},
      {kWide, 3.2, 3.21, kTele, 1},
      {kUltraWide, 2, 0.49, kUltraWide, 1},
      {kUltraWide, 2, 0.51, kFusionTried, 1},
      {kUltraWide, 2, 0.99, kFusionTried, 1},
      {kUltraWide, 2, 1.01, kUltraWide, 1},
      {kUltraWide, 2, 1.39, kUltraWide, 1.39},
      {kUltraWide, 2, 1.41, kFusionTried, 1},
      {kUltraWide, 2, 1.99, kFusionTried, 1},
      {kUltraWide, 2, 2.01, kWide, 1},
      {kUltraWide, 2, 3, kWide, 1.5},
      {kUltraWide, 2.9, 2, kUltraWide, 2},
  };
  for (const auto& [wider, ratio, zoom, camera, enlargement] : cases) {
    SCOPED_TRACE(testing::Message() << "pair " << wider << ", ratio " << ratio << ", zoom " << zoom);
    Phone phone(sim::Phone(160, 120, ratio, ratio));
    Shot shot = phone.rampShot(wider, zoom);
    // A failed fusion also returns ZLVRN_OK, since the wide image stands in for it; only the
    // metadata tells the two apart.
    ASSERT_EQ(shot.process(phone.open()), ZLVRN_OK);

    // A ramp has nothing to match, so a fusion fails and leaves the wide image, in either pair.
    const FusionMetaData metaData = phone.metaData();
    EXPECT_EQ(metaData.status, camera == kFusionTried ? ZLVRN_RECTIFICATION_FAILED : 0);
    EXPECT_EQ(metaData.outcome, camera == kFusionTried ? ZLVRN_FRAME_RECTIFICATION_FAILED : ZLVRN_FRAME_ONE_CAMERA);
    EXPECT_EQ(metaData.pairIndex, wider);
    EXPECT_NEAR(metaData.zoom, zoom, 0.005);
    const auto [shown, enlarged] = sourceOf(shot);
    EXPECT_EQ(shown, camera == kFusionTried ? kWide : camera);
    EXPECT_NEAR(enlarged / enlargement, 1, 0.03);
  }
}

TEST(Process, EnlargesOnlyByWhatTheCameraHasNotZoomed) {
  Phone phone;
  Shot shot = phone.rampShot(kWide, 6);
  // Slot 0 of the rectangles is the request, and slot 1 + camera is what that camera delivered. Of
  // zoom 6 the ratio of the pair accounts for 2 and the tele camera's own crop for another 2,
  // which leaves 1.5.
  shot.rects[1 + kTele] = viewAt(2);
  shot.deliver(kUltraWide, sim::Frame(160, 120));
  ASSERT_EQ(shot.process(phone.open()), ZLVRN_OK);
  EXPECT_EQ(sourceOf(shot).first, kTele) << "a tele image selects its pair";
  EXPECT_NEAR(sourceOf(shot).second, 1.5, 0.03);
}

TEST(Process, GivesASmallerOutputTheWholeWiderImageInsteadOfAFusion) {
  Phone phone;
  Shot shot = phone.rampShot(kWide, 1.6);
  // Zoom 1.6 is fused when the output is as large as the images. At half that size the status
  // stays 0, which shows that no fusion was tried.
  shot.setOutput(sim::Frame(80, 60));
  ASSERT_EQ(shot.process(phone.open()), ZLVRN_OK);
  EXPECT_EQ(phone.metaData().status, 0);
  EXPECT_EQ(sourceOf(shot).first, kWide);
  EXPECT_NEAR(sourceOf(shot).second, 1, 0.03);
}

TEST(Process, RefusesWhatCannotMakeAFrameAndWritesNothing) {
  // Unspoilt, the shot at zoom 1.2 needs one camera and succeeds, so a refusal comes from the
  // row's own change. Pitches of 159 and 80 are too short for rows of 160 bytes. The unknown
  // format goes to all the images in use, so that they still agree with each other.
  const std::pair<const char*, std::function<void(Shot&)>> cases[] = {
      {"no request", [](Shot& s) { s.rects[0] = {}; }},
      {"one rectangle", [](Shot& s) { s.rects[1 + kTele] = {}; }},
      {"one image", [](Shot& s) { s.images[kTele].plane[0] = nullptr; }},
      {"no wide image", [](Shot& s) { std::swap(s.images[kWide], s.images[kUltraWide]); }},
      {"no chroma", [](Shot& s) { s.images[kTele].plane[1] = nullptr; }},
      {"a negative height", [](Shot& s) { s.images[kWide].height = -120; }},
      {"a short luma pitch", [](Shot& s) { s.images[kWide].pitch[0] = 159; }},
      {"a short chroma pitch", [](Shot& s) { s.out.pitch[1] = 80; }},
      {"no output pixels", [](Shot& s) { s.out.plane[0] = nullptr; }},
      {"another output format", [](Shot& s) { s.out.format = ZLVRN_FORMAT_NV12; }},
      {"a shorter output", [](Shot& s) { s.out.height = 100, s.rects[0] = viewAt(1); }},
      {"an unknown format", [](Shot& s) { s.out.format = s.images[kWide].format = s.images[kTele].format = 1794; }},
  };
  Phone phone;
  phone.open();
  for (const auto& [what, spoil] : cases) {
    Shot shot = phone.rampShot(kWide, 1.2);
    const sim::Frame before = shot.outFrame.clone();
    spoil(shot);
    EXPECT_EQ(shot.process(phone.handle), ZLVRN_BAD_ARGUMENT) << what;
    // The buffer itself is compared, not shot.out, whose pointer, pitch or size some rows have
    // changed.
    EXPECT_TRUE(imagesMatch(shot.outFrame.image(), before.image())) << what;
  }
}

TEST(Process, StandsTheWideImageInForAFailure) {
  // `status` is what the call returns and `failure` is the status in the metadata; either can be
  // set without the other. Edges are inclusive, so the rectangle from 5 to 4 has a width of 0.
  // Swapping rectangles 1 and 3 takes away the tele camera's but still leaves two, which passes
  // the argument check that refuses a single one.
  const struct {
    const char* what;
    std::function<void(Phone&, Shot&)> spoil;
    int32_t status, failure, outcome;
  } cases[] = {
      {"an infinite zoom",
       [](Phone&, Shot& s) {
         s.rects[0] = {5, 5, 4, 4};
       },
       ZLVRN_OK, 0, ZLVRN_FRAME_ONE_CAMERA},
      {"no calibration for the pair", [](Phone& p, Shot&) { p.param.caliBlobWTSize = 0; }, ZLVRN_OK, 5,
       ZLVRN_FRAME_ONE_CAMERA},
      {"a camera without a rectangle", [](Phone&, Shot& s) { std::swap(s.rects[1], s.rects[3]); }, ZLVRN_OK, 5,
       ZLVRN_FRAME_RECTIFICATION_FAILED},
      {"cameras of one focal length", [](Phone& p, Shot&) { p.blobs[2] = sim::calibrate(p.cameras[1], p.cameras[0]); },
       ZLVRN_OK, 3, ZLVRN_FRAME_ALIGNMENT_FAILED},
      {"a blank calibration of another pair",
       [](Phone& p, Shot&) { p.blobs[1] = sim::calibrate(sim::Camera(160, 120, 0), sim::Camera(160, 120, 0.0005)); },
       ZLVRN_UNSUPPORTED, 0, ZLVRN_FRAME_ONE_CAMERA},
  };
  for (const auto& [what, spoil, status, failure, outcome] : cases) {
    Phone phone;
    Shot shot = phone.rampShot(kWide, 0.8);
    // The parameters and calibrations are changed before the phone is opened, so that the library
    // is set up with them. Zoom 0.8 lies where a fusion is otherwise tried.
    spoil(phone, shot);
    EXPECT_EQ(shot.process(phone.open()), status) << what;
    EXPECT_EQ(phone.metaData().status, failure) << what;
    EXPECT_EQ(phone.metaData().outcome, outcome) << what;
    EXPECT_TRUE(imagesMatch(viewOf(shot.out), shot.frames[kWide].image())) << what;
  }
}

// The outcome says what the frame is meant to be, even where the wide image cannot stand in.
TEST(Process, CallsAFrameOfABlankCalibrationOneCamerasWhateverTheOutput) {
  Phone phone;
  phone.blobs[1] = sim::calibrate(sim::Camera(160, 120, 0), sim::Camera(160, 120, 0.0005));
  Shot shot = phone.rampShot(kWide, 1.6);
  shot.setOutput(sim::Frame(80, 60));
  EXPECT_EQ(shot.process(phone.open()), ZLVRN_UNSUPPORTED);
  EXPECT_EQ(phone.metaData().outcome, ZLVRN_FRAME_ONE_CAMERA);
}

TEST(Process, TheStandInTakesOverThePitchOnlyWhereItFits) {
  Phone phone;
  phone.cameras[kWide].rowPadding = 8;
  phone.open();
  // The wide image has a pitch of 160 + 8 = 168. An output pitch of 172 has room for that and
  // becomes 168; one of 163 has not, and stays.
  for (const auto& [padding, pitchAfter] : {std::pair{12, 168}, {3, 163}}) {
    Shot shot = phone.rampShot(kWide, 1.6);
    shot.setOutput(sim::Frame(160, 120, ZQ_COLOR_FMT_NV21, padding));
    ASSERT_EQ(shot.process(phone.handle), ZLVRN_OK);
    EXPECT_EQ(shot.out.pitch[0], pitchAfter);
    EXPECT_EQ(shot.out.pitch[1], pitchAfter);
    // The output is read through the pitch that the call left in shot.out, so rows written at any
    // other pitch would not match.
    EXPECT_TRUE(imagesMatch(viewOf(shot.out), shot.frames[kWide].image()));
  }
}

TEST(MetaData, CarriesThePairsParametersAndKeepsTheLastFailure) {
  Phone phone;
  phone.open();
  const FusionMetaData blank = {};
  FusionMetaData data = phone.metaData();
  EXPECT_EQ(std::memcmp(&data, &blank, sizeof(data)), 0);
  // This fusion fails in rectification. The next frame, at zoom 1.25, needs no fusion, and the
  // failure must still be in the metadata after it.
  phone.rampShot(kUltraWide, 1.6).process(phone.handle);

  std::vector<FaceRect> faces;
  for (int i = 0; i < 25; ++i) faces.push_back({i, i + 1, i + 2, i + 3});
  Shot shot = phone.rampShot(kWide, 1.25);
  // The two cameras get different values, so that a field taken from the wrong one shows.
  // 0x500000002 is wider than 32 bits, and the metadata keeps its low word, 2.
  shot.param.camera[kWide] = {1, 0x500000002, 3, 4, -5, 6.5f, 7, 8, 9, 0x1122334455667788, 25, faces.data(), {}};
  shot.param.camera[kTele] = {11, 12, 13, 14, 15, 16.5f, 17, 18, 19, 20, 3, nullptr, {}};
  shot.param.orientation = 0x802;
  // The crop is 3500 by 2625 of a sensor of 4000 by 3000, a camera zoom of 8 / 7.
  shot.rects[1 + kWide] = {0, 0, 3499, 2624};
  ASSERT_EQ(shot.process(phone.handle), ZLVRN_OK);

  data = phone.metaData();
  // The start of the metadata as 32-bit words: floats appear as their bit patterns, 6.5 as
  // 0x40D00000, and a 64-bit value takes two words, the low one first.
  const uint32_t words[] = {2, 3,  12,    13, 4, 0xFFFFFFFB, 14,         15, 1,  11, 0x40D00000, 0x41840000,
                            7, 17, 0x802, 9,  8, 0x55667788, 0x11223344, 19, 18, 20, 0};
  EXPECT_EQ(std::memcmp(&data, words, sizeof(words)), 0);
  // Of the 25 faces handed in, the metadata holds no more than 20.
  EXPECT_EQ(data.faces[0].count, 20);
  EXPECT_EQ(data.faces[0].rects[3], faces[3]);
  EXPECT_EQ(data.faces[1].count, 0) << "a count without rectangles";
  EXPECT_EQ(data.cropRect, shot.param.cropRect[kWide]);
  EXPECT_NEAR(data.ratio, 2, 0.002);
  EXPECT_FLOAT_EQ(data.cameraZoom[0], 1.14285f) << "8 / 7, cut to five decimals";
  EXPECT_EQ(data.cameraZoom[1], 1);
  EXPECT_EQ(data.engineVersion[3], 29);
  EXPECT_EQ(data.status, ZLVRN_RECTIFICATION_FAILED);
  EXPECT_EQ(data.pairIndex, 1);
}

void expectAffinityRestored(bool smallMachine) {
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof(before), &before), 0);
  // Keeps the first allowed processor alone, so that a restore to "all" would show.
  for (int cpu = CPU_SETSIZE - 1; CPU_COUNT(&before) > 1; --cpu) CPU_CLR(cpu, &before);
  ASSERT_EQ(sched_setaffinity(0, sizeof(before), &before), 0);
  // Narrowing the affinity above went through the replaced function too, so its record is dropped.
  // The smaller machine starts only now, or it could have emptied that mask as well.
  requestedMasks.clear();
  lacksFastCpus = smallMachine;

  Phone phone;
  // The frame must succeed on the smaller machine too, where the kernel refuses the request for
  // fast processors.
  EXPECT_EQ(phone.rampShot(kWide, 1.2).process(phone.open()), ZLVRN_OK);
  ASSERT_FALSE(requestedMasks.empty());
  for (int cpu = 0; cpu < 16; ++cpu) EXPECT_EQ(CPU_ISSET(cpu, &requestedMasks[0]) != 0, cpu >= 4 && cpu <= 7) << cpu;
  cpu_set_t after;
  ASSERT_EQ(sched_getaffinity(0, sizeof(after), &after), 0);
  EXPECT_TRUE(CPU_EQUAL(&before, &after));
}

TEST(Process, AsksForTheFastProcessorsAndRestoresTheCallersAffinity) {
  // Affinity and the two thread-local variables belong to a thread, so each run gets a new one,
  // and the narrowed affinity ends with it.
  for (const bool smallMachine : {false, true}) std::thread(expectAffinityRestored, smallMachine).join();
}

}  // namespace
}  // namespace zelvorin::test
