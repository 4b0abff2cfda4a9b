/*
 * Pairs each feature of one set with the feature of another whose descriptor differs in the fewest
 * bits, then keeps the closest pairs. matchFeatureSets runs the steps in order: allocMatchSet
 * checks the views and allocates, matchDescriptors reuses the two scratch arrays for one feature
 * after another, and a partial sort picks from the records. The views only borrow keypoints and
 * descriptors, whose owners must outlive the calls.
 */
#include "align/features/matching.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>

#include "runtime/numeric.h"
#include "runtime/wide_vectors.h"

namespace zelvorin::align {
namespace {

constexpr float kFullWindowPixels = 600;
constexpr int kMinMatches = 5;

constexpr auto popcountTable = [] {
  std::array<uint8_t, 256> table{};
  for (unsigned byte = 0; byte < table.size(); ++byte) table[byte] = static_cast<uint8_t>(std::popcount(byte));
  return table;
}();

int hammingDistance(const uint8_t* a, const uint8_t* b, int length) {
  int distance = 0;
  int i = 0;
  for (; i + 8 <= length; i += 8) {
    distance += std::popcount(loadUnaligned<uint64_t>(a + i) ^ loadUnaligned<uint64_t>(b + i));
  }
  // Takes the bytes that do not fill a word: a length of 20 makes two words above and four bytes
  // here.
  for (; i < length; ++i) distance += popcountTable[a[i] ^ b[i]];
  return distance;
}

}  // namespace

void hammingDistances(const uint8_t* descriptor, Plane<const uint8_t> candidates, std::span<const uint8_t> allowed,
                      std::span<int32_t> distances) {
  withWideVectors([=] {
    for (int i = 0; i < static_cast<int>(distances.size()); ++i) {
      distances[i] = allowed[i] ? hammingDistance(descriptor, candidates.row(i), candidates.width) : kNoMatchDistance;
    }
  });
}

MatchStatus allocMatchSet(MemHandle mem, MatchSet* set, const FeatureView& first, const FeatureView& second) {
  if (set == nullptr) return MatchStatus::kMissingArray;
  if (first.count() == 0 || second.count() == 0) return MatchStatus::kZeroCount;
  // More rows than keypoints are accepted, since the rows past count() are not read. The widths
  // must agree because one length serves both descriptors of a pair.
  if (first.descriptors.height < first.count() || second.descriptors.height < second.count() ||
      first.descriptors.width != second.descriptors.width) {
    return MatchStatus::kMissingArray;
  }
  *set = {first, second, Buffer<uint8_t>(mem), Buffer<int32_t>(mem), Buffer<MatchRecord>(mem)};
  // The scratch arrays have an entry per feature of the second set. One record per feature of the
  // first is the most that matchDescriptors appends, which is why it can do so without a check.
  if (failed(set->allowed.allocate(second.count())) || failed(set->distances.allocate(second.count())) ||
      failed(set->records.reserve(first.count()))) {
    freeMatchSet(*set);
    return MatchStatus::kOutOfMemory;
  }
  return MatchStatus::kOk;
}

MatchStatus matchDescriptors(MatchSet* set, float windowFraction) {
  if (set == nullptr || set->allowed.empty() || set->distances.empty()) return MatchStatus::kMissingArray;
  if (set->first.count() == 0 || set->second.count() == 0) return MatchStatus::kNoFeatures;

  // A fraction of 1 gives a window of 600, and as the test below is strict, offsets of up to 599
  // pixels pass.
  const int window = truncateTo(windowFraction * kFullWindowPixels);
  // Matching the same set again must start from no records, or the appends would exceed the
  // reserved space.
  set->records.clear();
  for (int i = 0; i < set->first.count(); ++i) {
    const Keypoint point = set->first.keypoints[i];
    std::transform(
        set->second.keypoints.begin(), set->second.keypoints.end(), set->allowed.begin(),
        [=](Keypoint other) { return std::max(std::abs(point.x - other.x), std::abs(point.y - other.y)) < window; });
    hammingDistances(set->first.descriptors.row(i), set->second.descriptors, set->allowed, set->distances);
    const int32_t* nearest = std::min_element(set->distances.begin(), set->distances.end());
    // A feature with nothing in its window sees 100 everywhere and gets no record, so index1 can
    // skip numbers and a record's position is not its feature's index.
    if (*nearest < kNoMatchDistance) {
      set->records.appendReserved({i, static_cast<int32_t>(nearest - set->distances.begin()), *nearest});
    }
  }
  return MatchStatus::kOk;
}

Status matchFeatureSets(MemHandle mem, const FeatureView& first, const FeatureView& second, float windowFraction,
                        int limit, Buffer<FeatureMatch>& matches) {
  matches = Buffer<FeatureMatch>(mem);
  MatchSet set;
  if (failed(allocMatchSet(mem, &set, first, second)) || failed(matchDescriptors(&set, windowFraction))) {
    return Status::kOutOfMemory;
  }
  // A negative limit counts as 0, and a limit of 100 with 37 records gives 37, so `next` stays
  // inside the records.
  const int count = std::clamp(limit, 0, set.records.count());
  RETURN_IF_FAILED(matches.reserve(count));

  // A selection sort: its order among equal distances decides which matches are kept.
  const auto closer = [](const MatchRecord& a, const MatchRecord& b) { return a.distance < b.distance; };
  for (MatchRecord* next = set.records.begin(); matches.count() < count; ++next) {
    // Distances 7, 3, 5 with a limit of 2 become 3, 7, 5 and then 3, 5, 7. The swap can carry a
    // record past others of equal distance, so a stable sort could keep different matches.
    std::iter_swap(next, std::min_element(next, set.records.end(), closer));
    matches.appendReserved({first.keypoints[next->index1], second.keypoints[next->index2]});
  }
  return count < kMinMatches ? Status::kUnsupported : Status::kOk;
}

}  // namespace zelvorin::align
