// The calibration bundle, which describes several cameras and pairs in 32-bit words: a header, three words for each
// camera, then a record for each pair.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "calib/blob/cali_block.h"
#include "calib/blob/container.h"

namespace zelvorin::calib {

constexpr int kMaxBundlePairs = 16;
constexpr int kShortPairWords = 64;
constexpr int kLongPairWords = 96;

// Stored either as nine integers or as nine floats.
struct BundleHeader {
  int32_t totalWords = 0;
  int32_t word1 = 0;
  int32_t version = 0;  // decides whether the ids are integers or floats, and which record lengths are allowed
  int32_t word3 = 0;
  int32_t cameraCount = 0;
  int32_t pairCount = 0;
  int32_t wordsPerPair = 0;
  int32_t word7 = 0;
  int32_t word8 = 0;
};

// The record of one pair, whose short form ends after 64 words. Arrays of two list the narrower camera first.
struct BundlePairRecord {
  struct Camera {
    Intrinsics intrinsics;
    float skew;
    std::array<float, 3> unusedRadial;
    float p1, p2;
    float width, height;
  };
  struct Radial {
    float k1, k2, k3;
    std::array<float, 3> odd;
  };
  struct LongFormCamera {
    Intrinsics intrinsics;
    float skew;
    float p1, p2;
  };
  struct Pose {
    std::array<float, 3> rotation;  // axis times angle, in radians
    std::array<float, 3> unusedAngles;
    std::array<float, 3> translation;
    std::array<uint32_t, 2> unused;
  };

  std::array<uint32_t, 2> ids;
  std::array<uint32_t, 2> words2And3;
  std::array<Camera, 2> cameras;
  Pose pose;
  uint32_t word39;
  std::array<uint32_t, 2> moduleWords;
  std::array<Radial, 2> radial;
  // The long form takes these in place of the same fields above.
  std::array<LongFormCamera, 2> longFormCameras;
  Pose longFormPose;
  std::array<uint32_t, 17> reserved;
};
static_assert(sizeof(BundlePairRecord) == kLongPairWords * sizeof(uint32_t));

struct PairIds {
  uint32_t narrower = 0;
  uint32_t wider = 0;

  bool operator==(const PairIds&) const = default;
};

struct BundleCamera {
  uint32_t id = 0;
  int32_t integerValue = 0;
  float floatValue = 0;
};

// Either the bundle itself (`raw`), or a container whose first entry it is. A raw bundle with float ids counts as
// holding one pair, and with short records as holding two cameras, whatever its header says.
struct BundleSource {
  ByteSpan bytes;
  bool raw = false;
};

struct BundleSummary {
  int32_t cameraCount = 0;
  int32_t pairCount = 0;
  int32_t wordsPerPair = 0;
  std::array<PairIds, kMaxBundlePairs> pairs = {};
};

struct BundlePairInfo {
  PairIds ids;
  int32_t wordCount = 0;
  int32_t bundleBytes = 0;  // set as soon as the bundle has been read, whatever fails later
};

// Zeroes `summary` first. A pair with an id above 9 is rejected, but the counts are written by then.
CaliStatus readVendorHeader760(const BundleSource& source, BundleSummary& summary);

// The ids 0 and 9 are rejected. `block` and `words` are untouched after a failure.
CaliStatus readBundlePairBlock(const BundleSource& source, int32_t pairIndex, CaliBlock& block, BundlePairInfo& info);
CaliStatus readBundlePairRecord(const BundleSource& source, int32_t pairIndex, std::span<uint32_t> words,
                                BundlePairInfo& info);

// The pieces that the readers above are made of. They take the bundle itself, and a header that has been parsed.
CaliStatus parseBundleHeader(ByteSpan bundle, BundleHeader& header);
CaliStatus findBundleCamera(ByteSpan bundle, const BundleHeader& header, uint32_t id, BundleCamera& camera);
// Both of the pair's cameras must be in the table.
CaliStatus findBundlePair(ByteSpan bundle, const BundleHeader& header, int32_t pairIndex, std::span<uint32_t> words,
                          PairIds& ids);

}  // namespace zelvorin::calib
