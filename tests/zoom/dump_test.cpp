/*
 * Runs frames with the simulation dump switched on and compares the files found in `mvndump`,
 * below the folder name given to the library, with the frame's inputs. The fixture makes a
 * temporary folder and opens a phone for each test, and removes the folder afterwards. A test
 * creates `mvndump` itself, sets the dump, processes a shot and reads the folder back as a map
 * from name to contents. The last test covers a missing folder and a dump that is switched off.
 */
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "tests/zoom/phone.h"

namespace zelvorin::test {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

std::string bytesOf(const uint8_t* data, size_t size) { return {data, data + size}; }

// Takes whole rows with their padding, the last one included, and half as many rows of plane one
// as of plane zero. With a pitch of 164 and 120 rows that is 19680 + 9840 bytes.
std::string rawBytesOf(const Image& image) {
  return bytesOf(image.plane[0], image.pitch[0] * image.height) +
         bytesOf(image.plane[1], image.pitch[1] * image.height / 2);
}

// The time as file names show it: the date of UTC with the hour of UTC+8.
std::string stampOf(std::time_t moment) {
  std::tm time;
  gmtime_r(&moment, &time);
  // Only the hour wraps, and the day is not carried: 20:15 UTC becomes 04:15 under the same date.
  time.tm_hour = (time.tm_hour + 8) % 24;
  char text[32];
  return {text, std::strftime(text, sizeof(text), "%Y%m%d_%H%M%S", &time)};
}

class Dump : public testing::Test {
 protected:
  Dump() {
    // `mkdtemp` replaces the six X in place, so the pattern must be a writable string.
    std::string pattern = testing::TempDir() + "dump_XXXXXX";
    root = mkdtemp(pattern.data());
    // The three settings leave marks in the dump: a pitch of 164 instead of 160, a file ending in
    // NV12, and a calibration listed as `NULL,0` without a file.
    phone.cameras[kWide].rowPadding = 4;
    phone.cameras[kTele].format = ZQ_COLOR_FMT_NV12;
    phone.param.caliBlobUwTSize = 0;
    phone.open();
  }
  ~Dump() override { fs::remove_all(root); }

  static Files filesIn(const fs::path& folder) {
    Files files;
    for (const auto& entry : fs::directory_iterator(folder)) {
      // The status of the entry itself is asked for, so a link to a file is left out just as
      // folders are.
      if (!fs::is_regular_file(entry.symlink_status())) continue;
      std::ifstream stream(entry.path(), std::ios::binary);
      files[entry.path().filename()] = {std::istreambuf_iterator(stream), {}};
    }
    return files;
  }

  // The time and the frame number of an image's name.
  static std::pair<std::string, int> parseImageName(const std::string& name) {
    // Four characters of `IMG_`, fifteen of time and an underscore put the number at position 20,
    // where `stoi` reads up to the next underscore.
    return {name.substr(4, 15), std::stoi(name.substr(20))};
  }

  fs::path root;
  Phone phone;
};

TEST_F(Dump, WritesEverythingThatTheFrameWasGiven) {
  fs::create_directory(root / "mvndump");
  MVN_ZLVRN_SetSimulationDump(phone.handle, 1, (root / "an/earlier/and/longer/name").c_str());
  // The shorter name must replace the longer one completely, and the switch must count as on
  // although its low 32 bits are zero.
  MVN_ZLVRN_SetSimulationDump(phone.handle, 1ull << 40, root.c_str());
  MVN_ZLVRN_SetMinViewRatio(phone.handle, 0.5f);
  MVN_ZLVRN_SetMappedFOVRatio(phone.handle, std::array{2.0f, 5.0f, 2.5f}.data());

  const FaceRect faces[] = {{21, 22, 23, 24}, {1, 1, 1, 1}};
  Shot shot = phone.rampShot(kWide, 1.25);
  // At zoom 2.5 the view is 1600 by 1200 of 4000 by 3000, so the text shows 1200,900,2799,2099,
  // with the last column and row included.
  shot.rects[1 + kWide] = viewAt(2.5);
  shot.param.camera[kUltraWide].faceCount = 3;
  // The values show how each field is written: the 64-bit one in full, 0xFFFFFFFF as -1, and
  // 0x0000000B0000000A as its low half 10, then its high half 11. Of the two faces, the text holds
  // the count and the first rectangle.
  shot.param.camera[kWide] = {1, 1ll << 40, -3, 4, 5, 6.5f, 7, 8, 0xFFFFFFFF, 0x0000000B0000000A, 2, faces, {}};
  shot.param.orientation = 0x803;
  const std::time_t start = std::time(nullptr);
  ASSERT_EQ(shot.process(phone.handle), ZLVRN_OK);

  const Files files = filesIn(root / "mvndump");
  ASSERT_FALSE(files.empty());
  // Capitals sort before small letters, so the map's first name is an `IMG_` one and not a
  // calibration or the text.
  const auto [stamp, number] = parseImageName(files.begin()->first);
  bool recent = false;
  // The clock may tick while the frame runs, so every second from the start until now is accepted.
  for (std::time_t moment = start; moment <= std::time(nullptr); ++moment) recent |= stamp == stampOf(moment);
  EXPECT_TRUE(recent) << stamp;

  const std::string prefix = "IMG_" + stamp + "_" + std::to_string(number);
  const std::string wideName = prefix + "_160X120_[1]2000000_V1000000.NV21";
  const std::string teleName = prefix + "_160X120_[2]1000000_V1000000.NV12";
  const std::string text = R"(1
120.000000,45.000000,6.500000
0.500000
2.000000,5.000000,2.500000
12,10,13
calibrationOuput_uw_w.bin,760,NULL,0,calibrationOuput_w_t.bin,760
4000,3000,160,120
4000,3000,160,120
4000,3000,160,120
400,300,3599,2699
0,0,0,0
1200,900,2799,2099
0,0,3999,2999
0,0,0,0,0,0.000000,0,0,0,0,0,0,0,0
1,1099511627776,-3,4,5,6.500000,8,-1,10,11,0,0,160,120
0,0,0,0,0,0.000000,0,0,0,0,0,0,160,120
2051
0,0,0,0,0
2,21,22,23,24
0,0,0,0,0
NULL,0,0,0,0
)" + wideName + ",164,164,0,0\n" +
                           teleName + ",160,160,0,0\n";

  const Files expected = {{wideName, rawBytesOf(shot.images[kWide])},
                          {teleName, rawBytesOf(shot.images[kTele])},
                          {"data_" + stamp + ".txt", text},
                          {"calibrationOuput_uw_w.bin", bytesOf(phone.blobs[0].data(), 760)},
                          {"calibrationOuput_w_t.bin", bytesOf(phone.blobs[2].data(), 760)}};
  // Equal counts together with the lookups below rule out additional files.
  EXPECT_EQ(files.size(), expected.size());
  for (const auto& [name, contents] : expected) {
    ASSERT_TRUE(files.contains(name)) << name;
    EXPECT_EQ(files.at(name), contents) << name;
  }
}

TEST_F(Dump, ReplacesTheFoldersFilesAndNothingElse) {
  // The longest name that the library keeps.
  const fs::path base = root / std::string(254 - root.string().size(), 'x');
  const fs::path folder = base / "mvndump";
  fs::create_directories(folder / "kept");
  std::ofstream(folder / "stale.bin") << "old";
  std::ofstream(folder / "kept/inner.bin") << "old";
  fs::create_symlink("kept/inner.bin", folder / "link");
  MVN_ZLVRN_SetSimulationDump(phone.handle, 1, (base.string() + "cut off").c_str());

  Shot shot = phone.rampShot(kWide, 1.25);
  shot.process(phone.handle);
  const int first = parseImageName(filesIn(folder).begin()->first).second;
  shot.process(phone.handle);
  const Files files = filesIn(folder);
  // Two images, the text and two calibrations of the second frame; neither the stale file nor the
  // first frame's files remain.
  EXPECT_EQ(files.size(), 5u);
  EXPECT_EQ(parseImageName(files.begin()->first).second, first + 1);
  // `exists` follows the link, so this also proves that the file inside `kept` is still there.
  EXPECT_TRUE(fs::exists(folder / "link"));
}

TEST_F(Dump, WritesPlaneOneOfEveryFormatThatHasIt) {
  fs::create_directory(root / "mvndump");
  MVN_ZLVRN_SetSimulationDump(phone.handle, 1, root.c_str());
  // The gray image must give 64 bytes although it too is passed a second pointer, so the format
  // decides. NV16 gives 64 + 8 * 4 = 96, with plane one at half the rows.
  for (const auto& [format, bytes] : {std::pair{ZQ_COLOR_FMT_GRAY, 64u}, {ZQ_COLOR_FMT_NV16, 96u}}) {
    uint8_t pixels[128] = {};
    Shot shot = phone.rampShot(kWide, 1.25);
    shot.images[kUltraWide] = {format, 8, 8, {pixels, pixels + 64}, {8, 8}};
    shot.process(phone.handle);
    const Files files = filesIn(root / "mvndump");
    // The usual five files and the ultra-wide image; in the second round this also shows that the
    // first round's files are gone.
    ASSERT_EQ(files.size(), 6u);
    for (const auto& [name, contents] : files) {
      if (name.find("_8X8_") == std::string::npos) continue;
      EXPECT_EQ(contents.size(), bytes) << format;
    }
  }
}

TEST_F(Dump, CreatesNoFolderAndNeverSpoilsTheFrame) {
  Shot shot = phone.rampShot(kWide, 1.25);
  // `mvndump` does not exist yet: the frame must succeed all the same, and nothing may appear in
  // the root.
  MVN_ZLVRN_SetSimulationDump(phone.handle, 1, root.c_str());
  EXPECT_EQ(shot.process(phone.handle), ZLVRN_OK);
  EXPECT_TRUE(fs::is_empty(root));

  fs::create_directory(root / "mvndump");
  MVN_ZLVRN_SetSimulationDump(phone.handle, 0, root.c_str());
  EXPECT_EQ(shot.process(phone.handle), ZLVRN_OK);
  EXPECT_TRUE(fs::is_empty(root / "mvndump"));
}

}  // namespace
}  // namespace zelvorin::test
