// Nearest-neighbour matching of binary descriptors. There is no ratio test and no cross check, so several features of
// the first set may take the same feature of the second.
#pragma once

#include <cstdint>
#include <span>

#include "align/features/fast_corners.h"
#include "runtime/status.h"

namespace zelvorin::align {

// Keypoint i is described by row i.
struct FeatureView {
  std::span<const Keypoint> keypoints;
  Plane<const uint8_t> descriptors;

  int count() const { return static_cast<int>(keypoints.size()); }
};

struct FeatureMatch {
  Keypoint first;
  Keypoint second;
};

// Replaces `matches` by the at most `limit` closest ones, closest first. The features of a match lie less than
// windowFraction * 600 pixels apart on both axes. kUnsupported, with the matches still handed out, when there are
// fewer than five; kOutOfMemory, with none, when the set, the matching or the output fails.
Status matchFeatureSets(MemHandle mem, const FeatureView& first, const FeatureView& second, float windowFraction,
                        int limit, Buffer<FeatureMatch>& matches);

// The steps of matchFeatureSets.

enum class NODISCARD MatchStatus : int32_t {
  kOk = 0,
  kMissingArray = -1,  // also a null set
  kOutOfMemory = -2,
  kZeroCount = -4,
  kNoFeatures = -5,
};

// The distance given to features outside each other's window, and the smallest that is no match.
constexpr int32_t kNoMatchDistance = 100;

struct MatchRecord {
  int32_t index1 = 0;
  int32_t index2 = 0;
  int32_t distance = 0;
};

struct MatchSet {
  FeatureView first;
  FeatureView second;
  Buffer<uint8_t> allowed;    // for the feature in hand, whether each of the second set lies in its window
  Buffer<int32_t> distances;  // and how far its descriptor is
  Buffer<MatchRecord> records;
};

MatchStatus allocMatchSet(MemHandle mem, MatchSet* set, const FeatureView& first, const FeatureView& second);
inline void freeMatchSet(MatchSet& set) { set = {}; }

// Records, for each feature of the first set in turn, the first of its nearest neighbours if that is a match.
MatchStatus matchDescriptors(MatchSet* set, float windowFraction);

// The number of bits in which `descriptor` differs from each allowed row of `candidates`.
void hammingDistances(const uint8_t* descriptor, Plane<const uint8_t> candidates, std::span<const uint8_t> allowed,
                      std::span<int32_t> distances);

}  // namespace zelvorin::align
