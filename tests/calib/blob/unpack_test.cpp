// Every layout is filled with values that all differ, so that a field taken from the wrong place shows.
#include "calib/blob/unpack.h"

#include <gtest/gtest.h>

#include <numbers>
#include <numeric>
#include <random>
#include <vector>

#include "calib/blob/bundle.h"
#include "calib/blob/cali_record.h"
#include "calib/blob/module_layouts.h"
#include "calib/blob/rotation.h"
#include "calib/blob/scale_ratio.h"
#include "sim/rig/calibration_blob.h"

namespace zelvorin::calib {
namespace {

using Bytes = std::vector<uint8_t>;
using Doubles = std::vector<double>;
using BlockWords = std::array<float, 30>;

constexpr double kDegree = std::numbers::pi / 180;

// `length` bytes that hold 100, 101, 102 and so on.
template <typename T>
Bytes ascending(size_t length) {
  Bytes bytes(length);
  for (size_t i = 0; i < length / sizeof(T); ++i) storeUnaligned(&bytes[i * sizeof(T)], static_cast<T>(100 + i));
  return bytes;
}

Bytes containerOf(uint32_t tag, const Bytes& entry) {
  CaliContainer container;
  EXPECT_EQ(caliContainerWriteOne(tag, entry, container), CaliStatus::kOk);
  return {container.begin(), container.end()};
}

// The block of a record whose values ascend from `first`, and whose odd terms ascend from `odd` if it has any.
BlockWords ascendingBlock(float first, float odd = 0) {
  BlockWords words = {20, 21, 22, 26, 27, 28, 5, 6, 8, 9, 7, 0,  0,  0,  15,
                      16, 18, 19, 17, 0,  0,  0, 0, 1, 2, 3, 10, 11, 12, 13};
  for (float& word : words) word += first;
  for (int i = 0; i < 6; ++i) words[i < 3 ? 11 + i : 16 + i] = odd == 0 ? 0 : odd + static_cast<float>(i);
  return words;
}

BlockWords wordsOf(const CaliBlock& block) { return std::bit_cast<BlockWords>(block); }

CaliStatus unpack(const Bytes& bytes, int32_t type, PairCaliRecord& record) {
  const CaliBlob blob = {bytes.data(), static_cast<int32_t>(bytes.size())};
  return unpackCaliBlob(&blob, &record, type);
}

PairCaliRecord unpacked(const Bytes& bytes, int32_t type) {
  PairCaliRecord record;
  EXPECT_EQ(unpack(bytes, type, record), CaliStatus::kOk);
  return record;
}

Doubles convertedEntry(ModuleLayout layout, const Bytes& source, int index = 0) {
  CaliContainer container;
  Doubles doubles(64);
  int32_t count = 0;
  EXPECT_EQ(convertVendorCali(layout, source, container), CaliStatus::kOk);
  EXPECT_EQ(readCaliEntry(container, doubles, &count, index), CaliStatus::kOk);
  doubles.resize(count);
  return doubles;
}

void expectNear(std::span<const double> actual, const Doubles& expected, double tolerance = 1e-9) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "value " << i;
}

// Word i holds 100 + i, apart from the header, the ids and the long form's intrinsics.
Bytes moduleBlob(float wordsPerPair, float version = 12000, float narrowerId = 1) {
  Bytes blob = ascending<float>(760);
  for (const auto& [offset, value] :
       {std::pair{8, version}, {24, wordsPerPair}, {36, narrowerId}, {48, 2.0f}, {60, narrowerId}, {64, 2.0f}}) {
    storeUnaligned(&blob[offset], value);
  }
  storeUnaligned(&blob[276], std::array<uint16_t, 8>{40000, 2, 3, 4, 5, 6, 7, 8});
  return blob;
}

Bytes magicEntry(double magic = 0x4D564E12) {
  Bytes entry = ascending<double>(656);
  storeUnaligned(entry.data(), magic);
  return containerOf(kTagOpaque, entry);
}

TEST(UnpackCaliBlob, ModuleBlobInBothWordForms) {
  PairCaliRecord expected = {.widerCalibrated = {142, 143},
                             .narrowerCalibrated = {130, 131},
                             .widerCurrent = {},
                             .narrowerCurrent = {},
                             .rotation = {143, 144, 145},
                             .translation = {149, 150, 151},
                             .widerLens = {163, 164, 14100 + 139, 14200 + 140, 165, {166, 167, 168}},
                             .narrowerLens = {157, 158, 12900 + 127, 13000 + 128, 159, {160, 161, 162}},
                             .wider = {131, 132, 133, 134},
                             .narrower = {119, 120, 121, 122},
                             .moduleWords = {std::bit_cast<uint32_t>(155.0f), std::bit_cast<uint32_t>(156.0f)}};
  EXPECT_EQ(unpacked(moduleBlob(64), 36), expected);
  EXPECT_EQ(unpacked(moduleBlob(64, 1234567, 10), 36), expected);

  expected.rotation = {173, 174, 175};
  expected.translation = {176, 177, 178};
  expected.narrower = {40000, 2, 3, 4};
  expected.wider = {5, 6, 7, 8};
  EXPECT_EQ(unpacked(moduleBlob(96), 36), expected);
}

TEST(UnpackCaliBlob, ReadsWhatTheSimulatedRigWrites) {
  sim::Camera wider(4000, 3000, 1500);
  sim::Camera narrower(3264, 2448, 3100);
  wider.k1 = -0.125;
  narrower.k2 = 0.25;
  narrower.centre = {1600, 1250};
  narrower.position = {12, 1, 0};
  narrower.rotation = {0.01, -0.02, 0.005};
  wider.rotation = {-0.004, 0.003, 0.01};
  const sim::CalibrationBlob blob = sim::calibrate(wider, narrower);
  const PairCaliRecord record = unpacked({blob.begin(), blob.end()}, kModuleBlobType);

  EXPECT_EQ(record.widerCalibrated, (CaliSize{4000, 3000}));
  EXPECT_EQ(record.narrowerCalibrated, (CaliSize{3264, 2448}));
  EXPECT_EQ(record.narrower, (Intrinsics{3100, 3100, 1600, 1250}));
  EXPECT_EQ(record.narrowerLens, (LensTerms{0, 0.25f, 326400, 244800}));

  // A near point on the narrower camera's axis must reach the same wider pixel through the record as through the rig.
  const sim::Vec3 onAxis = sim::rotate(narrower.rotation, {0, 0, 200});
  const sim::Point expected = wider.project({onAxis[0] + 12, onAxis[1] + 1, onAxis[2]});
  Vec3f point = mat3MulVec(rodriguesToMatrix(record.rotation), Vec3f{0, 0, 200});
  for (int i = 0; i < 3; ++i) point[i] += record.translation[i];
  const double x = point[0] / point[2];
  const double y = point[1] / point[2];
  const double radial = 1 + record.widerLens.k1 * (x * x + y * y);
  EXPECT_NEAR(record.wider.cx + record.wider.fx * x * radial, expected.x, 0.01);
  EXPECT_NEAR(record.wider.cy + record.wider.fy * y * radial, expected.y, 0.01);
}

TEST(UnpackCaliBlob, FloatBlobsAndContainers) {
  const struct {
    int32_t type;
    Bytes blob;
    BlockWords block;
  } cases[] = {
      {0, ascending<float>(200), ascendingBlock(100)},
      {3, ascending<float>(388), ascendingBlock(100)},
      {0, ascending<float>(512), ascendingBlock(100)},
      {0, ascending<float>(4112), ascendingBlock(101)},
      {0, containerOf(kTagRecordC, ascending<double>(256)), ascendingBlock(100)},
      {0, containerOf(kTagRecordC, ascending<double>(304)), ascendingBlock(100, 132)},
      {0, containerOf(kTagRecordC, ascending<double>(312)), ascendingBlock(100, 133)},
      {1, magicEntry(), ascendingBlock(102, 134)},
  };
  for (const auto& c : cases) {
    const PairCaliRecord record = unpacked(c.blob, c.type);
    EXPECT_EQ(wordsOf(record.block()), c.block) << c.blob.size();
    EXPECT_EQ(record.originFlags[1], 0);
  }

  Bytes sized = ascending<float>(200);
  storeUnaligned(&sized[32], std::array{4049.6f, 2999.75f});
  storeUnaligned(&sized[72], std::array{2000.4f, 999.25f});
  EXPECT_EQ(unpacked(sized, 0).narrowerCalibrated, (CaliSize{40, 30}));
  EXPECT_EQ(unpacked(sized, 0).widerCalibrated, (CaliSize{20, 9}));
}

TEST(UnpackCaliBlob, FailuresKeepOrZeroTheRecord) {
  const struct {
    int32_t type;
    Bytes blob;
    CaliStatus status;
    bool kept;
  } cases[] = {
      {36, {}, CaliStatus::kRejected, true},
      {36, Bytes(761), CaliStatus::kWrongLength, true},
      {36, Bytes(760), CaliStatus::kRejected, true},
      {36, moduleBlob(64, 5000), CaliStatus::kRejected, true},
      {36, moduleBlob(64, 12000, 9), CaliStatus::kRejected, false},
      {36, moduleBlob(64, 12000, NAN), CaliStatus::kRejected, false},
      {33, moduleBlob(64), CaliStatus::kNothingUsable, false},
      {1, Bytes(2047), CaliStatus::kNothingUsable, false},
      {1, magicEntry(0x4D564E13), CaliStatus::kRejected, false},
      {2, Bytes(1676), CaliStatus::kRejected, true},
      {2, Bytes(1675), CaliStatus::kRejected, true},
      {0, Bytes(201), CaliStatus::kNothingUsable, false},
      {0, Bytes(200), CaliStatus::kRejected, false},
      {0, containerOf(kTagRecordB, ascending<double>(520)), CaliStatus::kEntryTooLong, false},
  };
  PairCaliRecord used = unpacked(moduleBlob(64), 36);
  PairCaliRecord zeroed;
  used.widerCurrent = zeroed.widerCurrent = {1, 2};
  used.narrowerCurrent = zeroed.narrowerCurrent = {3, 4};
  for (const auto& c : cases) {
    PairCaliRecord record = used;
    EXPECT_EQ(unpack(c.blob, c.type, record), c.status) << "case " << &c - cases;
    EXPECT_EQ(record, c.kept ? used : zeroed) << "case " << &c - cases;
  }
}

// The sanitizers do most of the judging here.
TEST(UnpackCaliBlob, SurvivesMutatedBlobs) {
  const std::pair<int32_t, Bytes> seeds[] = {
      {36, moduleBlob(64)},        {36, moduleBlob(96)},       {1, magicEntry()},
      {2, ascending<float>(7988)}, {0, ascending<float>(200)}, {0, containerOf(kTagRecordB, ascending<double>(256))}};
  const float wild[] = {0, -1, 3, 16, 64, 96, 1024, 1e30f, -1e30f, INFINITY, NAN};
  std::mt19937 random(1);
  for (int round = 0; round < 3000; ++round) {
    auto [type, blob] = seeds[round % std::size(seeds)];
    for (int i = 0; i < 4; ++i) {
      const size_t offset = random() % (std::min<size_t>(blob.size(), i % 2 == 0 ? 64 : 320) / 4) * 4;
      const auto bits = static_cast<uint32_t>(random());
      storeUnaligned(&blob[offset],
                     bits % 2 == 0 ? std::bit_cast<uint32_t>(wild[bits / 2 % std::size(wild)]) : bits >> random() % 32);
    }
    PairCaliRecord record;
    CaliBlock block;
    BundlePairInfo info;
    (void)unpack(blob, type, record);
    (void)parseCaliBlob(blob, &block, true);
    (void)readBundlePairBlock({blob, true}, round % 3 - 1, block, info);
    record.takeCurrentSizesFromCalibration();
    ASSERT_TRUE(std::isfinite(calibratedScaleRatio(100, 100, record)));
  }
}

TEST(ModuleLayouts, FloatLayoutsByLength) {
  const struct {
    size_t length, narrowerAt, widerAt, poseAt;
    double rotation, degrees, translation;
  } cases[] = {{1675, 1580, 63, 1647, -1, 1, -1}, {2450, 1580, 63, 2422, 1, -1, 1}, {3102, 63, 1580, 3074, 1, -1, 1},
               {3690, 63, 1580, 3662, 1, 1, -1},  {3946, 63, 1580, 3918, 1, -1, 1}, {4257, 33, 2135, 4216, 1, -1, 1},
               {7988, 26, 4230, 7861, 1, -1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    Bytes blob(c.length);
    storeUnaligned(&blob[c.narrowerAt - 8], std::array{3000, 4000});
    storeUnaligned(&blob[c.narrowerAt], std::array<float, 10>{11, 12, 13, 14, 15, 16, 17, 18, 0.25f, 1.0f / 1024});
    storeUnaligned(&blob[c.widerAt - 8], std::array{600, 800});
    storeUnaligned(&blob[c.widerAt], std::array<float, 10>{21, 22, 23, 24, 25, 26, 27, 28, -0.25f, 0.5f});
    storeUnaligned(&blob[c.poseAt], std::array<float, 6>{1, 2, 3, 4, 5, 6});
    const double p2 = c.length == 7988 ? 0 : 1.0 / 1024;
    Doubles expected = {11, 12, 13, 14, 0, 15, 16, 17, 400000.25, 300000 + p2,
                        21, 22, 23, 24, 0, 25, 26, 27, 79999.75,  60000.5};
    for (const double radians : {1, 2, 3}) expected.push_back(c.rotation * radians);
    for (const double radians : {1, 2, 3}) expected.push_back(c.degrees * radians / kDegree);
    for (const double offset : {4, 5, 6}) expected.push_back(c.translation * offset);
    expected.resize(32);
    expectNear(convertedEntry(ModuleLayout::kFloatsByLength, blob), expected);

    const PairCaliRecord record = unpacked(blob, kModuleByLengthType);
    CaliBlock block;
    caliRecordToBlock(expected, block);
    EXPECT_EQ(wordsOf(record.block()), wordsOf(block));
    EXPECT_EQ(record.widerCalibrated, (CaliSize{800, 600}));
    EXPECT_EQ(record.originFlags[1], 1);

    if (c.length != 3102) continue;
    CaliContainer container;
    std::array<float, 79> words;
    ASSERT_EQ(convertVendorCali(ModuleLayout::kFloatsAsBundle, blob, container), CaliStatus::kOk);
    ASSERT_EQ(readBundleEntry(container, {reinterpret_cast<uint8_t*>(words.data()), sizeof(words)}, nullptr, 0),
              CaliStatus::kOk);
    expectNear(
        Doubles(&words[19], &words[52]),
        {21, 22, 23, 24,   0,  25,   26,   27, -0.25, 0.5, 800,          600,          11,           12, 13, 14, 0,
         15, 16, 17, 0.25, p2, 4000, 3000, 1,  2,     3,   -1 / kDegree, -2 / kDegree, -3 / kDegree, 4,  5,  6},
        1e-4);
    BundleSummary summary;
    EXPECT_EQ(readVendorHeader760({container}, summary), CaliStatus::kOk);
    EXPECT_EQ(summary.pairs[0], (PairIds{0, 1}));
  }
}

TEST(ModuleLayouts, DoubleLayouts) {
  const Bytes source = ascending<double>(512);
  const auto [ex, ey, ez] = eulerToRotVec({156, 157, 158});
  expectNear(convertedEntry(ModuleLayout::kEulerDoubles, source),
             {100, 101, 102,   103,   104, 105, 106, 107, 11608, 11709, 128, 129, 130, 131, 132, 133,
              134, 135, 14436, 14537, -ex, -ey, -ez, 156, 157,   158,   159, 160, 161, 0,   0,   0});
  expectNear(convertedEntry(ModuleLayout::kVectorDoubles, ascending<double>(528)),
             {101, 102, 103,   104,   105, 106, 107, 108, 11709, 11810, 129, 130, 131, 132, 133, 134,
              135, 136, 14537, 14638, 157, 158, 159, 0,   0,     0,     160, 161, 162, 0,   0,   0});
  const auto [zx, zy, zz] = eulerToRotVecZYX({156, 157, 158});
  expectNear(convertedEntry(ModuleLayout::kQuarterTurnDoubles, source),
             {101, 100, 103,   13,    104, 105, 106, 107, 11709, 11608, 129, 128,  131, 13, 132, 133,
              134, 135, 14537, 14436, zy,  -zx, zz,  157, -156,  158,   160, -159, 161, 0,  0,   0});
  const auto [mx, my, mz] = eulerToRotVec({156, 157, -158});
  const double a = 115.0 / 114;
  const double b = 143.0 / 142;
  // clang-format off
  expectNear(convertedEntry(ModuleLayout::kMetricDoubles, source),
             {100 * a, 101 * a, 102 * a + 57.5, 103 * a + 58, 104, 105, 106, 107, 11608, 11709,
              128 * b, 129 * b, 130 * b + 71.5, 131 * b + 72, 132, 133, 134, 135, 14436, 14537,
              mx, my, mz, 156, 157, -158, -159, -160, -161, 0, 0, 0});
  // clang-format on
}

TEST(ModuleLayouts, ModuleRecords) {
  const auto expected = [](double first) {
    Doubles record = {55};
    const auto add = [&](std::initializer_list<int> indices) {
      for (const int index : indices) record.push_back(first + index);
    };
    add({1, 2, 19, 20, 21, 22, 23, 24, 25, 26, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 41, 42});
    for (const double entry : rotVecToRotMat({first + 43, first + 44, first + 45})) record.push_back(entry);
    add({46, 47, 48, 49, 50, 51, 52, 53, 55, 56, 7, 8, 54, 18, 13, 14});
    record.resize(64);
    return record;
  };
  EXPECT_EQ(convertedEntry(ModuleLayout::kOneModuleBlock, ascending<float>(512)), expected(100));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(convertedEntry(ModuleLayout::kThreeModuleBlocks, ascending<float>(2300), i), expected(285 + 130 * i));
  }
}

TEST(ModuleLayouts, RefusalsWriteNothing) {
  const std::array<int, 3> cases[] = {{0, 511, 2}, {1, 512, 2}, {3, 512, 2}, {4, 760, 2}, {5, 2301, 1},
                                      {6, 511, 2}, {7, 512, 2}, {100, 0, 2}, {100, 1, 1}, {101, 759, 1}};
  for (const auto& [layout, length, status] : cases) {
    CaliContainer container = {};
    EXPECT_EQ(convertVendorCali(ModuleLayout{layout}, Bytes(length), container), CaliStatus{status}) << layout;
    EXPECT_EQ(container, CaliContainer{});
  }
  Bytes tooSmall(2047);
  EXPECT_EQ(convertVendorCali(ModuleLayout::kCompactBundle, Bytes(760), tooSmall), CaliStatus::kRejected);
}

TEST(CaliRecord, WeightsOverruleTheEntryTag) {
  const struct {
    uint32_t entryTag;  // one that makes the container invalid leaves a raw block
    double weightB, weightC;
    uint32_t tag;
    CaliStatus parsed;
  } cases[] = {{kTagOtherRecordC, 0, 0, kTagOtherRecordC, CaliStatus::kRejected},
               {kTagOtherRecordC, 1, 0, kTagRecordB, CaliStatus::kOk},
               {kTagRecordB, 0.05, 0.05, kTagRecordC, CaliStatus::kOk},
               {0x1234, 0, 0, kNoTag, CaliStatus::kRejected},
               {0x1234, 0, 1, kTagRecordC, CaliStatus::kOk}};
  for (const auto& c : cases) {
    Bytes entry = ascending<double>(256);
    storeUnaligned(&entry[240], std::array{c.weightB, c.weightC});
    const Bytes container = containerOf(c.entryTag, entry);
    Doubles doubles(32);
    uint32_t tag = 1;
    CaliBlock24 block;
    EXPECT_EQ(readCaliRecord(container, doubles, &tag), CaliStatus::kOk);
    EXPECT_EQ(tag, c.tag);
    EXPECT_EQ(parseCaliBlob(container, &block, false), c.parsed);
    EXPECT_EQ(wordsOf(block), failed(c.parsed) ? BlockWords{} : ascendingBlock(100));
    EXPECT_EQ(readCaliRecord(container, std::span(doubles).first(31)), CaliStatus::kRejected);
  }
  Doubles doubles(32, 7);
  EXPECT_EQ(readCaliRecord(containerOf(kTagRecordB, Bytes(8)), doubles), CaliStatus::kOk);
  EXPECT_EQ(doubles, Doubles(32));
  EXPECT_EQ(readCaliRecord(containerOf(kTagBundle, Bytes(256)), doubles), CaliStatus::kRejected);
}

TEST(CaliRecord, SwappingTheCamerasReversesThePose) {
  const auto [x, y, z] = eulerToRotVec({-123, -124, -125});
  for (const Bytes& blob : {ascending<float>(200), containerOf(kTagRecordB, ascending<double>(256))}) {
    CaliBlock24 block;
    ASSERT_EQ(parseCaliBlob(blob, &block, true), CaliStatus::kOk);
    const auto plain = std::bit_cast<CaliBlock>(ascendingBlock(100));
    const Vec3f rotation = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
    EXPECT_EQ(
        wordsOf(block),
        wordsOf({rotation, {-126, -127, -128}, plain.widerLens, plain.narrowerLens, plain.wider, plain.narrower}));
  }
}

TEST(CaliRecord, SecondRecordOfTheMagicEntryHasItsOwnPose) {
  CaliBlock block;
  ASSERT_EQ(readCaliContainerType1(magicEntry(), MagicEntryView::kBlockOfB, &block), CaliStatus::kOk);
  BlockWords expected = ascendingBlock(140);
  std::iota(expected.begin(), expected.begin() + 6, 172);
  EXPECT_EQ(wordsOf(block), expected);
  EXPECT_EQ(readCaliContainerType1(magicEntry(), MagicEntryView{5}, &block), CaliStatus::kRejected);
}

TEST(CaliBundle, IntegerFormWithSeveralPairs) {
  constexpr int kSecondPair = 9 + 3 * 3 + 96;
  Bytes bundle = ascending<float>(4 * (kSecondPair + 96));
  storeUnaligned(&bundle[0],
                 std::array{kSecondPair + 96, 0, 1500, 0, 3, 2, 96, 0, 0, 1, 0, 0, 2, 0, 0, 5, 77, 0, 1, 2});
  storeUnaligned(&bundle[4 * kSecondPair], std::array{5, 1});

  BundleSummary summary;
  CaliBlock block;
  BundlePairInfo info;
  ASSERT_EQ(readVendorHeader760({bundle, true}, summary), CaliStatus::kOk);
  EXPECT_EQ(summary.pairs[1], (PairIds{5, 1}));
  ASSERT_EQ(readBundlePairBlock({bundle, true}, 1, block, info), CaliStatus::kOk);
  EXPECT_EQ(block.narrower.fx, 100 + kSecondPair + 54);
  EXPECT_EQ(info.ids, (PairIds{5, 1}));
  for (const int pair : {-1, 2})
    EXPECT_EQ(readBundlePairBlock({bundle, true}, pair, block, info), CaliStatus::kRejected);
  std::array<uint32_t, 95> tooFew;
  EXPECT_EQ(readBundlePairRecord({bundle, true}, 0, tooFew, info), CaliStatus::kRejected);

  // The header promises a second pair that the data does not hold.
  const Bytes cut(bundle.begin(), bundle.begin() + 4 * kSecondPair);
  EXPECT_EQ(readVendorHeader760({cut, true}, summary), CaliStatus::kRejected);
  EXPECT_EQ(readBundlePairBlock({cut, true}, 1, block, info), CaliStatus::kRejected);
  EXPECT_EQ(info.bundleBytes, 4 * kSecondPair);

  storeUnaligned(&bundle[4 * kSecondPair], 4);  // not in the camera table
  EXPECT_EQ(readBundlePairBlock({bundle, true}, 1, block, info), CaliStatus::kRejected);
}

TEST(EulerAngles, ComposeInTheStatedOrder) {
  const auto turn = [](double x, double y, double z) {
    return rotVecToRotMat({x * kDegree, y * kDegree, z * kDegree});
  };
  const auto expectRotation = [](const Vec3d& vector, const Mat3d& matrix) {
    expectNear(rotVecToRotMat(vector), {matrix.begin(), matrix.end()}, 1e-8);
  };
  expectRotation(eulerToRotVec({10, -25, 70}), rot3Transpose(mat3Mul(turn(10, 0, 0), turn(0, -25, 0), turn(0, 0, 70))));
  expectRotation(eulerToRotVecZYX({10, -25, 70}), mat3Mul(turn(0, 0, 10), turn(0, -25, 0), turn(70, 0, 0)));
}

}  // namespace
}  // namespace zelvorin::calib
