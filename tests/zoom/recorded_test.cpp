// Frames whose bytes were recorded once and must come out the same on every processor and in every build. A row of
// the table changes only with a change that is meant to alter what a caller gets; the failure prints the new row.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "sim/rig/drawn_face.h"
#include "tests/support/images.h"
#include "tests/zoom/phone.h"

namespace zelvorin::test {
namespace {

constexpr double kFarDepth = 5000;   // millimetres
constexpr double kNearDepth = 1000;  // an object before the wall, which takes the full mask path
constexpr double kFaceDepth = 1500;
constexpr uint32_t kUpright = 4;

// Bytes 304 to 307 of the metadata are the frame's outcome, pinned by the tests of the metadata.
constexpr size_t kOutcomeOffset = 304;

// What stands before the far wall, which is in the scene in each case.
enum class Content { kWall, kNearObject, kFace };

// One row of the table: a phone, a scene and the two digests they must give. The digests come last
// and default to 0, so a new row can be run without them, and its failure prints the values to
// fill in.
struct RecordedCase {
  const char* name;
  int width;
  int height;
  // Index of the pair's wider camera; the narrower one is the next index.
  int wider;
  double ratio;
  double zoom;
  Content content = Content::kWall;
  uint32_t format = ZQ_COLOR_FMT_NV21;
  int rowPadding = 0;
  int narrowerDarkening = 1;  // how many times darker the narrower camera's luma is
  uint64_t output = 0;        // digest of the output's pixels, padding left out
  uint64_t metaData = 0;      // digest of the metadata, but for the outcome
};

// A 64-bit FNV-1a hash; the unsigned product wraps by design. Passing an earlier result as `hash`
// continues it, so bytes hashed in pieces give the same digest as in one run.
uint64_t digest(const uint8_t* bytes, size_t size, uint64_t hash = 0xcbf29ce484222325u) {
  for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3u;
  return hash;
}

uint64_t digest(const sim::Frame& frame) {
  // Hashing no bytes gives the starting value, from which the rows of both planes are chained.
  uint64_t hash = digest(nullptr, 0);
  for (const Plane<const uint8_t> plane : {frame.luma(), frame.chroma()}) {
    for (int y = 0; y < plane.height; ++y) hash = digest(plane.row(y), plane.width, hash);
  }
  return hash;
}

// The metadata is taken by value, so clearing the outcome leaves the caller's copy alone.
uint64_t digest(FusionMetaData meta) {
  std::memset(reinterpret_cast<uint8_t*>(&meta) + kOutcomeOffset, 0, sizeof(int32_t));
  return digest(reinterpret_cast<const uint8_t*>(&meta), sizeof meta);
}

// GoogleTest finds this function by its argument's type and prints the row's name in place of its
// raw bytes.
void PrintTo(const RecordedCase& c, std::ostream* out) { *out << c.name; }

class Recorded : public testing::TestWithParam<RecordedCase> {};

// Draws a scene to fit the view, captures it with both cameras, processes it and compares the
// digests of output and metadata with the row.
TEST_P(Recorded, GivesTheRecordedBytes) {
  const RecordedCase& c = GetParam();
  Phone phone(realCameras(c.width, c.height, c.wider, c.ratio, c.format, c.rowPadding));
  // Below zoom 1 the scene is still fitted to the wider camera's whole view, as in the row at zoom
  // 0.8.
  const sim::Camera view = phone.cameras[c.wider].zoomed(std::max(c.zoom, 1.0));
  // The width of the view at distance 1. Surfaces and the near object are sized by it, so they
  // fill the same share of the picture at every resolution and zoom.
  const double side = view.width / view.focal;
  sim::Scene scene = {{sim::shapeSurface(1, view.focal, side), kFarDepth}};
  std::vector<::FaceRect> faces;
  if (c.content == Content::kNearObject) {
    scene.push_back({sim::shapeSurface(2, view.focal, side), kNearDepth,
                     sim::Ellipse{-0.2 * side, 0.1 * side, 0.12 * side, 0.14 * side}});
  } else if (c.content == Content::kFace) {
    // In a view of 320 by 240 these numbers are 128, 120 and 60.
    const sim::DrawnFace face = {view.width * 2 / 5, view.height / 2, std::min(view.width, view.height) / 4};
    scene.push_back(sim::faceLayer(face, view, kFaceDepth));
    const InclusiveRect box = face.box();
    faces = {{box.left, box.top, box.right, box.bottom}};
  }

  Shot shot = phone.capture(scene, c.wider, c.zoom);
  if (c.narrowerDarkening != 1) {
    // The narrower camera's frame is darkened in place, so this must come before processing.
    // Integer division rounds down: a luma of 200 divided by 3 becomes 66.
    const Plane<uint8_t> luma = shot.frames[c.wider + 1].luma();
    for (int y = 0; y < luma.height; ++y) {
      for (int x = 0; x < luma.width; ++x) luma.at(x, y) = static_cast<uint8_t>(luma.at(x, y) / c.narrowerDarkening);
    }
  }
  if (!faces.empty()) {
    shot.param.orientation = kUpright;
    // Only a pointer is handed over, so `faces` must live until the frame has been processed.
    shot.param.camera[c.wider].faces = faces.data();
    shot.param.camera[c.wider].faceCount = static_cast<int32_t>(faces.size());
  }
  ASSERT_EQ(shot.process(phone.open()), ZLVRN_OK);

  const uint64_t output = digest(shot.outFrame);
  const uint64_t metaData = digest(phone.metaData());
  // Both digests are checked in one expectation, so that a failure prints the complete pair for
  // the row. Coverage and status help to tell a changed fusion from one that failed, since the
  // call returns ZLVRN_OK for both.
  EXPECT_TRUE(output == c.output && metaData == c.metaData)
      << "now {0x" << std::hex << output << "u, 0x" << metaData << "u}, coverage " << std::dec
      << phone.metaData().maskCoverage << ", status " << phone.metaData().status;
}

using enum Content;
constexpr int kUltraWide = ZLVRN_CAMERA_ULTRA_WIDE;
constexpr int kWide = ZLVRN_CAMERA_WIDE;

// At ratio 2 the rows at zoom 1.2, 1.4 and 1.99 lie below the range of fusion, at its lower edge
// and just under its upper one. The others vary size, format, padding, brightness, ratio and
// scene, because each of these can send a frame along another path. A digest covers every byte, so
// a change of one level in one pixel fails its row.
const RecordedCase kCases[] = {
    {"SmallWall", 320, 240, kWide, 2, 1.6, kWall, ZQ_COLOR_FMT_NV21, 0, 1, 0x8f0e510331d9e06au, 0x2c40dbb9043b701cu},
    {"SmallFace", 320, 240, kWide, 2, 1.6, kFace, ZQ_COLOR_FMT_NV21, 0, 1, 0x6747c2cfeb05df1u, 0xa2e301bed8026c65u},
    {"SmallUltraWideNv12", 320, 240, kUltraWide, 2, 1.6, kWall, ZQ_COLOR_FMT_NV12, 0, 1, 0x3f0b9d052d86d6e7u,
     0x3896efa746d89eecu},
    {"OneCameraBelowTheBand", 640, 480, kWide, 2, 1.2, kWall, ZQ_COLOR_FMT_NV21, 0, 1, 0xf61dc76497c0f65du,
     0xdb2d97ddc44106ecu},
    {"BandsLowerEdge", 640, 480, kWide, 2, 1.4, kWall, ZQ_COLOR_FMT_NV21, 0, 1, 0xc2c859906947aad7u,
     0xc3703654819fc856u},
    {"BandsUpperEdge", 640, 480, kWide, 2, 1.99, kWall, ZQ_COLOR_FMT_NV21, 0, 1, 0x9265bb38e2af4553u,
     0xe5a9342bdc4667f4u},
    {"WiderThanTheWider", 640, 480, kWide, 1.4, 0.8, kWall, ZQ_COLOR_FMT_NV21, 0, 1, 0x9890726414b109d7u,
     0x7727015ee7362fe0u},
    {"PaddedNv12", 640, 480, kUltraWide, 2, 1.6, kWall, ZQ_COLOR_FMT_NV12, 13, 1, 0x54b8c7d8ab37ee13u,
     0x74fd87290e09f258u},
    {"DarkerNarrower", 640, 480, kWide, 2, 1.6, kWall, ZQ_COLOR_FMT_NV21, 0, 3, 0x8b1d0a7bbe9682a0u,
     0x4ae6df33f2fb32f6u},
    {"RatioThree", 960, 720, kWide, 3, 2.4, kWall, ZQ_COLOR_FMT_NV21, 0, 1, 0xcf2c16eb52d621f0u, 0x7d14be3a83a06f09u},
    {"RatioFour", 960, 720, kWide, 4, 3.2, kWall, ZQ_COLOR_FMT_NV21, 0, 1, 0xc4c1867a948cbc00u, 0xc96b0c7a32ed0978u},
    {"NearObject", 1280, 960, kWide, 2, 1.6, kNearObject, ZQ_COLOR_FMT_NV21, 0, 1, 0x1affcf0946f9a643u,
     0xdca5d0658adb094bu},
    {"Face", 1280, 960, kWide, 2, 1.5, kFace, ZQ_COLOR_FMT_NV21, 0, 1, 0x2935abea3769480u, 0x6f06f8323091a9cfu},
    {"Wall", 1280, 960, kUltraWide, 2, 1.7, kWall, ZQ_COLOR_FMT_NV21, 0, 1, 0xea913cab2aa0a1c6u, 0xa62b78b0c1e2ab31u},
    {"TallerThan1080", 1920, 1440, kWide, 2, 1.6, kWall, ZQ_COLOR_FMT_NV21, 0, 1, 0xcda535967afb0231u,
     0x6c61a2b224fbc3c8u},
    {"TallerThan1080Near", 1920, 1440, kWide, 2, 1.8, kNearObject, ZQ_COLOR_FMT_NV21, 0, 1, 0xb622781a9ae9d1ecu,
     0xe4ce0c7112eeec12u},
    {"TallerThan1080Face", 2000, 1500, kUltraWide, 2, 1.5, kFace, ZQ_COLOR_FMT_NV12, 0, 1, 0xd4dfe005a4cbb151u,
     0x209f203b5490368au},
    {"TallerThan1080Ratio3", 2400, 1800, kWide, 3, 2.2, kWall, ZQ_COLOR_FMT_NV21, 0, 1, 0xc01058757f64a397u,
     0xb309905d2ac22786u},
};

// GoogleTest needs names that are unique and made of letters, digits and underscores, so the names
// in the table must keep to that.
INSTANTIATE_TEST_SUITE_P(, Recorded, testing::ValuesIn(kCases), [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace zelvorin::test
